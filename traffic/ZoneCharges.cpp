#include "traffic/ZoneCharges.h"

#include <memory>
#include <string>

#include "billing/Charging.h"
#include "billing/LogSource.h"
#include "billing/SqliteLogSnapshot.h"
#include "store/Database.h"

namespace qiv::traffic {

namespace {

// What a charged row is filed under: user or site, its class, and the name.
// The fee computation sums per "user" name; these names make it sum per
// user and class and per site and class, one piece at a time as the bill.
constexpr char kUser = 'u';
constexpr char kNullUser = 'n';
constexpr char kSite = 's';
// The sites the page does not show, together.
constexpr char kOtherSites = 'o';

// The rows the bill charges, in table order, each given twice: filed under its user, then under its
// site. The class in the name comes from the bill's own range lookup.
class FiledRows final : public LogSource {
 public:
  // The rows of one piece of the period's log (read with Rows::All).
  FiledRows(LogSource& piece, Charging& lookup, const std::set<std::string>& sites)
      : piece_(piece), lookup_(lookup), sites_(sites) {}

  bool next(LogRecord& r) override {
    if (siteDue_) {
      siteDue_ = false;
      r = row_;
      // A site the page does not show goes with all the others, so that
      // every record is still given twice.
      name_ = sites_.count(site_) > 0 ? std::string(1, kSite) + classDigit_ + site_
                                      : std::string(1, kOtherSites) + classDigit_;
      setName(r);
      return true;
    }
    if (!nextRow()) return false;
    site_ = row_.host.type == RawValue::Type::Text && row_.host.size > 0
                ? std::string(row_.host.text, size_t(row_.host.size))
                : std::string("unknown");
    qint16 cls = 0;
    if (!row_.address.isNull() && lookup_.FindIPZone(row_.address.text, row_.address.size))
      cls = lookup_.context().ZoneClass;
    classDigit_ = char('0' + (cls >= 1 && cls <= 3 ? cls : 0));
    r = row_;
    if (row_.user.isNull()) {
      name_ = std::string(1, kNullUser) + classDigit_;
    } else {
      name_ =
          std::string(1, kUser) + classDigit_ + std::string(row_.user.text, size_t(row_.user.size));
    }
    setName(r);
    siteDue_ = true;
    return true;
  }

 private:
  // The next row the bill charges (what Squid denied never is).
  bool nextRow() {
    while (piece_.next(row_)) {
      if (!row_.denied) return true;
    }
    return false;
  }

  void setName(LogRecord& r) {
    r.user.type = RawValue::Type::Text;
    r.user.text = name_.data();
    r.user.size = int(name_.size());
  }

  LogSource& piece_;
  Charging& lookup_;
  const std::set<std::string>& sites_;
  LogRecord row_;
  std::string name_;
  std::string site_;
  char classDigit_ = '0';
  bool siteDue_ = false;
};

ClassColumn columnOf(char digit) {
  switch (digit) {
    case '2':
      return FreeClass;
    case '1':
      return CheapClass;
    case '3':
      return ExpensiveClass;
    default:
      return OtherClass;
  }
}

}  // namespace

ZoneCharges chargeByZone(Database& db, const PeriodKeys& period,
                         const std::set<std::string>& sites) {
  const std::shared_ptr<const Tariff> tariff = Tariff::read(db);
  // The pieces of the period on the connections of the bill, each
  // connection charging into sums of its own: the figures are sums by name,
  // exact, so the order they are added in does not matter.
  SqliteLogSnapshot log(db);
  log.open(period, LogSnapshot::Rows::All, defaultConnections());
  const size_t n = size_t(log.connections());
  std::vector<Charging> charging, lookup;
  charging.reserve(n);
  lookup.reserve(n);
  for (size_t c = 0; c < n; ++c) {
    charging.emplace_back(tariff, period);
    lookup.emplace_back(tariff, period);
  }
  std::vector<ScanResult> results(n);
  runPieces(log, [&](int p, int c) {
    const std::unique_ptr<LogSource> piece = log.piece(c, p);
    FiledRows rows(*piece, lookup[size_t(c)], sites);
    charging[size_t(c)].chargeRecords(rows, 0, results[size_t(c)]);
  });
  log.close();

  ZoneCharges out;
  // Merged exactly into the first connection's sums, then each name's fee
  // taken once: the same figures whatever piece went where.
  UserAccumulator users = charging[0].takeUsers();
  for (size_t c = 1; c < n; ++c) {
    UserAccumulator later = charging[c].takeUsers();
    users.merge(later);
  }
  for (const ScanResult& r : results) out.notFound += r.notFound;
  // Each record was given twice.
  out.notFound /= 2;
  for (const UserTotals& t : users.users()) {
    if (t.name.size() < 2) continue;
    const char kind = t.name[0];
    const ClassColumn column = columnOf(t.name[1]);
    const QString name = QString::fromUtf8(t.name.data() + 2, qsizetype(t.name.size()) - 2);
    ClassSplit* split = nullptr;
    if (kind == kOtherSites) continue;
    if (kind == kSite) {
      split = &out.sites[name];
    } else if (kind == kNullUser) {
      split = &out.users[{true, QStringLiteral("unknown")}];
    } else {
      split = &out.users[{false, name}];
    }
    ClassCharge& c = (*split)[size_t(column)];
    c.sent += t.totalSent;
    c.recvd += t.totalRecvd;
    c.connectMs += t.totalConnect;
    c.fee += t.fee.value();
  }
  return out;
}

}  // namespace qiv::traffic
