#pragma once

#include <QString>
#include <memory>

#include "billing/FeeComputation.h"
#include "logstore/LogStoreUrl.h"

namespace qiv {

class Database;
class PgConnection;

// A billing run over the shared PostgreSQL log: the tables and output are
// those of qiv.db, the log rows come from the store. With more than one
// connection the period's rows are cut into that many parts of the table
// order, each read and charged by a connection and a thread of its own, and
// the parts' per-user sums are merged in table order, so output, its order
// and the messages are those of the run over one connection (the records in
// no range are reported after the scan instead of during it). Failures of
// the store throw LogStoreError, before output is written.
ScanResult billFromLogStore(Database& db, PgConnection first, const QString& url, PeriodKeys period,
                            Prompter& prompter, int connections, const ScanHooks& hooks = {});

// The log of a billing run, qiv.db's proxy table or the shared store, the
// latter connected at construction (throwing LogStoreError), before the run
// changes anything.
class LogStoreBilling {
 public:
  LogStoreBilling(const LogStoreTarget& target, int connections);
  ~LogStoreBilling();
  ScanResult scan(Database& db, PeriodKeys period, Prompter& prompter, const ScanHooks& hooks = {});

 private:
  LogStoreTarget target_;
  int connections_;
  std::unique_ptr<PgConnection> first_;
};

// How many connections a run uses unless told otherwise.
int defaultLogStoreConnections();

}  // namespace qiv
