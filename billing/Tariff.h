#pragma once

#include <QString>
#include <map>
#include <memory>
#include <vector>

#include "billing/RangeIndex.h"
#include "billing/UserTotals.h"
#include "billing/ZoneSplit.h"

namespace qiv {

class Database;

// What a run charges by: the address ranges of IPZone2 with their class and
// rates, the time zones of each class (TimeZone2) and the users' groups.
// Read once per run (nothing can change the tables while the billing window
// is open) and never changed afterwards, so that the pieces of a run share
// one.
class Tariff {
 public:
  struct Range {
    qint16 type;
    qint32 sendFee;
    qint32 recvdFee;
    qint32 timeFee;
    const std::vector<Zone>* zones;
  };
  // The pieces of the lookups before, one for each reader of the tariff.
  struct Lookups {
    RangeIndex<quint64>::Last v4;
    RangeIndex<unsigned __int128>::Last v6;
  };

  static std::shared_ptr<const Tariff> read(Database& db);

  Tariff(const Tariff&) = delete;
  Tariff& operator=(const Tariff&) = delete;

  // The first range that holds a log's address, nullptr when none does: a
  // full dotted address, as always; otherwise an IPv6 address (one that maps
  // an IPv4 address is that address), which the expensive class's catch-all
  // row charges when no IPv6 range holds it.
  const Range* rangeOf(const char* address, int n, Lookups& before) const;

  const std::shared_ptr<const UserGroups>& groups() const { return groups_; }

 private:
  Tariff() = default;
  void readRanges(Database& db);
  void readZones(Database& db);

  std::vector<Range> ranges_;  // IPv4, in IPZone2 order
  RangeIndex<quint64> rangeIndex_;
  std::vector<Range> ranges6_;  // IPv6, in IPZone2 order
  RangeIndex<unsigned __int128> rangeIndex6_;
  // The catch-all row 0.0.0.0-255.255.255.255 of the expensive class in
  // ranges_, or -1.
  int catchAll_ = -1;
  std::map<qint16, std::vector<Zone>> zones_;
  std::vector<Zone> noZones_;
  std::shared_ptr<const UserGroups> groups_;
};

}  // namespace qiv
