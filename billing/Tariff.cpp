#include "billing/Tariff.h"

#include <sqlite3.h>

#include <optional>

#include "billing/DateText.h"
#include "billing/FeeFunctions.h"
#include "store/Database.h"

namespace qiv {

namespace {

std::optional<qint32> int32Column(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::nullopt;
  return qint32(sqlite3_column_int64(st, col));
}

// A time of day of TimeZone2 in milliseconds.
std::optional<qint64> zoneTime(Statement& st, int col) {
  if (st.isNull(col)) return std::nullopt;
  const auto [p, n] = st.rawText(col);
  const auto v = dateValueOfText(p, n);
  if (!v) return std::nullopt;
  return TimeToMs(*v);
}

}  // namespace

std::shared_ptr<const Tariff> Tariff::read(Database& db) {
  std::shared_ptr<Tariff> t(new Tariff);
  t->readRanges(db);
  t->readZones(db);
  // Each range points to the zones of its class.
  for (std::vector<Range>* list : {&t->ranges_, &t->ranges6_}) {
    for (Range& r : *list) {
      const auto found = t->zones_.find(r.type);
      r.zones = found == t->zones_.end() ? &t->noZones_ : &found->second;
    }
  }
  t->groups_ = std::make_shared<const UserGroups>(readGroups(db));
  return t;
}

void Tariff::readRanges(Database& db) {
  // A range whose bounds cannot be read as addresses holds no address. IPv4
  // and IPv6 ranges are kept apart: a range holds addresses of its own kind
  // only, and one bound of each kind makes a range that holds nothing.
  std::vector<RangeIndex<quint64>::Bounds> bounds;
  std::vector<RangeIndex<unsigned __int128>::Bounds> bounds6;
  const quint64 lowest = *ipKey(QStringView(u"0.0.0.0"));
  const quint64 highest = *ipKey(QStringView(u"255.255.255.255"));
  Statement ip = db.prepare(
      QStringLiteral("SELECT StartupAddr, EndAddr, Type, SendFee, RecvdFee, TimeFee FROM IPZone2"));
  while (ip.step()) {
    if (ip.isNull(0) || ip.isNull(1)) continue;
    const qint16 type = qint16(int32Column(ip.handle(), 2).value_or(0));
    const Range range{type, int32Column(ip.handle(), 3).value_or(0),
                      int32Column(ip.handle(), 4).value_or(0),
                      int32Column(ip.handle(), 5).value_or(0), nullptr};
    const QString first = ip.text(0);
    const QString last = ip.text(1);
    const auto lo = ipKey(first);
    const auto hi = ipKey(last);
    if (lo && hi) {
      // The expensive class's catch-all row of the configuration also
      // charges the IPv6 addresses that no IPv6 range holds.
      if (catchAll_ < 0 && range.type == 3 && *lo == lowest && *hi == highest) {
        catchAll_ = int(ranges_.size());
      }
      bounds.push_back({*lo, *hi});
      ranges_.push_back(range);
      continue;
    }
    if (lo || hi) continue;
    const auto lo6 = ipv6Key(first);
    const auto hi6 = ipv6Key(last);
    if (!lo6 || !hi6) continue;
    bounds6.push_back({*lo6, *hi6});
    ranges6_.push_back(range);
  }
  rangeIndex_.build(bounds);
  rangeIndex6_.build(bounds6);
}

void Tariff::readZones(Database& db) {
  // A zone without a class or whose times cannot be read never qualifies,
  // nor does one that ends before it starts.
  Statement tz =
      db.prepare(QStringLiteral("SELECT StartupTime, EndTime, TimeFee, Rate, Type FROM TimeZone2"));
  while (tz.step()) {
    if (tz.isNull(4)) continue;
    const auto start = zoneTime(tz, 0);
    const auto end = zoneTime(tz, 1);
    if (!start || !end || *start > *end) continue;
    zones_[qint16(tz.int64(4))].push_back({*start, *end, int32Column(tz.handle(), 2).value_or(0),
                                           int32Column(tz.handle(), 3).value_or(0)});
  }
}

const Tariff::Range* Tariff::rangeOf(const char* address, int n, Lookups& before) const {
  if (!address) return nullptr;
  if (const auto key = addressKey(address, n)) {
    const int i = rangeIndex_.find(*key, before.v4);
    return i >= 0 ? &ranges_[size_t(i)] : nullptr;
  }
  const auto key6 = ipv6Key(address, n);
  if (!key6) return nullptr;
  if (const auto v4 = mappedIpv4Key(*key6)) {
    const int i = rangeIndex_.find(*v4, before.v4);
    return i >= 0 ? &ranges_[size_t(i)] : nullptr;
  }
  const int i = rangeIndex6_.find(*key6, before.v6);
  if (i >= 0) return &ranges6_[size_t(i)];
  return catchAll_ >= 0 ? &ranges_[size_t(catchAll_)] : nullptr;
}

}  // namespace qiv
