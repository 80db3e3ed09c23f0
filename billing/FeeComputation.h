#pragma once

#include <vector>

#include "billing/LogSnapshot.h"
#include "billing/Period.h"
#include "billing/ScanResult.h"
#include "billing/UserTotals.h"
#include "store/Prompter.h"

namespace qiv {

class Database;

// The fee computation of one billing run: the tariff read once
// (billing/Tariff), the log's pieces charged each by a Charging of its own
// (billing/Charging) on the run's connections, their users merged in table
// order (billing/UserTotals) and written to output in one transaction at the
// end; the results are those of charging record by record.
class FeeComputation {
 public:
  FeeComputation(Database& db, PeriodKeys period, Prompter& prompter);

  // The scan of proxy: charges every readable record strictly inside the
  // period, then empties output and writes the new rows in one transaction
  // (with hooks.period), and shows the scan's messages. A run that fails
  // changes nothing; an empty log still empties output.
  ScanResult ScanLog(const ScanHooks& hooks = {});
  // The same over any log (qiv.db's, or the PostgreSQL store's), read on up
  // to `connections` connections at the same time. The result is the same
  // for every number of connections: the pieces' users are merged in table
  // order and the fees are summed exactly; the records in no range are told
  // after the scan. When a piece fails, the run is read again in turn on one
  // connection, so that it fails (or not) as the run in turn does: the same
  // error, the same message, whatever the machine.
  ScanResult ScanLog(LogSnapshot& log, int connections, const ScanHooks& hooks = {});

  const PeriodKeys& period() const { return period_; }
  // The users of the last run, as written to output.
  const std::vector<UserTotals>& users() const { return users_.users(); }

 private:
  // The not-found message, as many times as records were not found, until
  // 全部忽略 is chosen.
  void reportNotFound(qint64 times);
  // One try of ScanLog over the log on that many connections; piecesFailed
  // is set when reading the pieces on more than one failed.
  ScanResult scanPieces(LogSnapshot& log, int connections, const ScanHooks& hooks,
                        bool* piecesFailed);
  // Output emptied and the rows written, with the period when one is given.
  void commitResult(const ScanHooks& hooks);
  // Output written and the closing messages.
  void finishScan(ScanResult& result, const ScanHooks& hooks);

  Database& db_;
  PeriodKeys period_;
  Prompter& prompter_;
  bool ignoreNotFound_ = false;
  UserAccumulator users_;
};

}  // namespace qiv
