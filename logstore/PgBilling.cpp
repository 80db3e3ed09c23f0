#include "logstore/PgBilling.h"

#include "billing/SqliteLogSnapshot.h"
#include "logstore/PgConnection.h"
#include "logstore/PgLogSnapshot.h"

namespace qiv {

int defaultLogStoreConnections() { return defaultConnections(); }

LogStoreBilling::LogStoreBilling(const LogStoreTarget& target, int connections)
    : target_(target), connections_(connections) {
  if (target_.postgres) first_ = std::make_unique<PgConnection>(PgConnection::open(target_.url));
}

LogStoreBilling::~LogStoreBilling() = default;

ScanResult LogStoreBilling::scan(Database& db, PeriodKeys period, Prompter& prompter,
                                 const ScanHooks& hooks) {
  FeeComputation fc(db, period, prompter);
  if (!first_) {
    SqliteLogSnapshot log(db);
    return fc.ScanLog(log, connections_, hooks);
  }
  PgLogSnapshot log(*first_);
  return fc.ScanLog(log, connections_, hooks);
}

}  // namespace qiv
