/*
 * Chooses the log a billing run reads; with PostgreSQL, the snapshots the returned factory makes
 * share one open connection.
 */
#include "logstore/PgBilling.h"

#include <memory>

#include "logstore/PgConnection.h"
#include "logstore/PgLogSnapshot.h"

namespace qiv {

LogSnapshotFactory logSnapshotsOf(const LogStoreTarget& target) {
  if (!target.postgres) return qivDbLog();
  const auto c = std::make_shared<PgConnection>(PgConnection::open(target.url));
  return [c](Database&) { return std::make_unique<PgLogSnapshot>(*c); };
}

}  // namespace qiv
