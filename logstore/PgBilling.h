#pragma once

#include <QString>
#include <memory>

#include "billing/FeeComputation.h"
#include "logstore/LogStoreUrl.h"

namespace qiv {

class Database;
class PgConnection;

// The log of a billing run, qiv.db's proxy table or the shared store, the
// latter connected at construction (throwing LogStoreError), before the run
// changes anything. The tables and output are those of qiv.db either way.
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
