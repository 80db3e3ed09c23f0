#pragma once

#include <QString>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "billing/Period.h"

namespace qiv {

class Database;

namespace traffic {

// What the requests of one user or one site came to in one zone class.
struct ClassCharge {
  qint64 sent = 0;
  qint64 recvd = 0;
  qint64 connectMs = 0;
  double fee = 0;
  qint64 bytes() const { return sent + recvd; }
};

// The classes in the order the page shows them: free, cheap, expensive, and
// a range whose class is none of these.
enum ClassColumn { FreeClass = 0, CheapClass, ExpensiveClass, OtherClass, ClassColumns };
using ClassSplit = std::array<ClassCharge, ClassColumns>;

// The charged traffic of a period split over the zone classes, per user and
// per site: every record the bill charges, charged by the bill's own fee
// computation (billing/FeeComputation: the same range lookup, time zones and
// per-piece fees), so the figures of a user add up to the user's row of
// output. Users are keyed by (Null name, name as the report shows it: Null
// as "unknown"), sites by the host ("unknown" when there is none).
struct ZoneCharges {
  std::map<std::pair<bool, QString>, ClassSplit> users;
  std::map<QString, ClassSplit> sites;
  qint64 notFound = 0;  // records in no range, charged nowhere (as in the bill)
};

// Reads qiv.db's log table once for the period, on the connections of the
// bill; sites are split for the hosts given only (those the page shows: a
// log holds hundreds of thousands of sites). Fails with Error.
ZoneCharges chargeByZone(Database& db, const PeriodKeys& period,
                         const std::set<std::string>& sites);

}  // namespace traffic
}  // namespace qiv
