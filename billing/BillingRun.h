#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

#include "billing/FeeComputation.h"
#include "billing/LogSnapshot.h"
#include "billing/Period.h"
#include "store/Prompter.h"

namespace qiv {

class Database;

// The log a run reads, made over the run's database once its turn has come:
// qiv.db's table proxy (qivDbLog) or the snapshot of a shared store, over a
// connection the caller made before the run began, so that a store that
// cannot be reached stops the run before it waits or changes anything.
using LogSnapshotFactory = std::function<std::unique_ptr<LogSnapshot>(Database& db)>;

// The table proxy of the run's own database.
LogSnapshotFactory qivDbLog();

// One billing run, as the billing window and qivctl bill make it: one run at
// a time per database (the billing lock, waited for through the prompter),
// the period's log read on up to that many connections and charged, and
// output written with the period in one transaction. The prompter shows the
// hourglass for the whole run and the run's messages.
class BillingRun {
 public:
  struct Hooks {
    // The run's turn has come (the billing lock is held); reading begins.
    std::function<void()> started;
    // As in ScanHooks.
    std::function<void(qint64 read, qint64 total)> progress;
    std::function<void()> scanDone;
  };

  BillingRun(LogSnapshotFactory log, int connections);

  // Throws the error that stopped the run (DbError, BillingError, the log
  // store's); the result and the saved period are then as they were.
  ScanResult run(Database& db, const PeriodTexts& period, Prompter& prompter,
                 const Hooks& hooks = {}) const;

 private:
  LogSnapshotFactory log_;
  int connections_;
};

}  // namespace qiv
