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

// The rows the bill charges, in table order, each given twice: filed under its user, then under its
// site. The class in the name comes from the bill's own range lookup.
class FiledRows final : public LogSource {
 public:
  // The period's rows through the plan of the bill, on one connection.
  FiledRows(Database& db, const PeriodKeys& period, Charging& lookup) : log_(db), lookup_(lookup) {
    log_.open(period, LogSnapshot::Rows::All, 1);
  }

  bool next(LogRecord& r) override {
    if (siteDue_) {
      siteDue_ = false;
      r = row_;
      name_ = std::string(1, kSite) + classDigit_ + site_;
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
    for (;;) {
      if (piece_ && piece_->next(row_)) {
        if (row_.denied) continue;
        return true;
      }
      if (next_ >= log_.pieces()) return false;
      piece_ = log_.piece(0, next_++);
    }
  }

  void setName(LogRecord& r) {
    r.user.type = RawValue::Type::Text;
    r.user.text = name_.data();
    r.user.size = int(name_.size());
  }

  SqliteLogSnapshot log_;
  std::unique_ptr<LogSource> piece_;
  int next_ = 0;
  Charging& lookup_;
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

ZoneCharges chargeByZone(Database& db, const PeriodKeys& period) {
  const std::shared_ptr<const Tariff> tariff = Tariff::read(db);
  Charging charging(tariff, period);
  Charging lookup(tariff, period);
  FiledRows rows(db, period, lookup);
  ScanResult result;
  charging.chargeRecords(rows, 0, result);

  ZoneCharges out;
  // Each record was given twice.
  out.notFound = result.notFound / 2;
  for (const UserTotals& t : charging.users()) {
    if (t.name.size() < 2) continue;
    const char kind = t.name[0];
    const ClassColumn column = columnOf(t.name[1]);
    const QString name = QString::fromUtf8(t.name.data() + 2, qsizetype(t.name.size()) - 2);
    ClassSplit* split = nullptr;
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
