#pragma once

#include "billing/BillingRun.h"
#include "logstore/LogStoreUrl.h"

namespace qiv {

// The log of a billing run as the configured store says: qiv.db's proxy
// table, or the shared PostgreSQL store, connected here (throwing
// LogStoreError) before the run waits for its turn or changes anything.
LogSnapshotFactory logSnapshotsOf(const LogStoreTarget& target);

}  // namespace qiv
