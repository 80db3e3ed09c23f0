#include "billing/BillingRun.h"

#include <utility>

#include "billing/BillingLock.h"
#include "billing/SqliteLogSnapshot.h"
#include "store/Database.h"

namespace qiv {

LogSnapshotFactory qivDbLog() {
  return [](Database& db) { return std::make_unique<SqliteLogSnapshot>(db); };
}

BillingRun::BillingRun(LogSnapshotFactory log, int connections)
    : log_(std::move(log)), connections_(connections) {}

ScanResult BillingRun::run(Database& db, const PeriodTexts& period, Prompter& prompter,
                           const Hooks& hooks) const {
  const BusyCursor busy(prompter);
  // A run that another one makes wait starts when that one has written its
  // result; the period and output change only with this run's own result.
  const BillingLock oneRun(db.path());
  if (hooks.started) hooks.started();
  ScanHooks scan;
  scan.period = period;
  scan.progress = hooks.progress;
  scan.scanDone = hooks.scanDone;
  FeeComputation fc(db, periodKeys(period), prompter);
  const std::unique_ptr<LogSnapshot> log = log_(db);
  return fc.ScanLog(*log, connections_, scan);
}

}  // namespace qiv
