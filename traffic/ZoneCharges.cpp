#include "traffic/ZoneCharges.h"

#include <sqlite3.h>

#include <string>

#include "billing/FeeComputation.h"
#include "billing/LogSource.h"
#include "store/Database.h"
#include "store/Prompter.h"

namespace qiv::traffic {

namespace {

// What a charged row is filed under: user or site, its class, and the name.
// The fee computation sums per "user" name; these names make it sum per
// user and class and per site and class, one piece at a time as the bill.
constexpr char kUser = 'u';
constexpr char kNullUser = 'n';
constexpr char kSite = 's';

void textValue(sqlite3_value* value, RawValue& v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (!p) {
    v = RawValue{};
    return;
  }
  v.type = RawValue::Type::Text;
  v.text = p;
  v.size = sqlite3_value_bytes(value);
}

void storedValue(sqlite3_value* value, RawValue& v) {
  v = RawValue{};
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      v.type = RawValue::Type::Integer;
      v.integer = sqlite3_value_int64(value);
      break;
    case SQLITE_FLOAT:
      v.type = RawValue::Type::Real;
      v.real = sqlite3_value_double(value);
      break;
    case SQLITE_TEXT:
      textValue(value, v);
      break;
    case SQLITE_NULL:
      break;
    default:
      v.type = RawValue::Type::Other;
  }
}

bool hasColumn(Database& db, const char* column) {
  Statement st =
      db.prepare(QStringLiteral("SELECT 1 FROM pragma_table_info('proxy') WHERE "
                                "name = ?1 COLLATE NOCASE"));
  st.bindText(1, QLatin1String(column));
  return st.step();
}

// The rows the bill charges (what Squid denied never is), in table order,
// each given twice: filed under its user, then under its site. The class in
// the name comes from the bill's own range lookup.
class FiledRows final : public LogSource {
 public:
  FiledRows(Database& db, FeeComputation& lookup)
      : st_(db.prepare(
            QStringLiteral(
                "SELECT logdate, logtime, clientusername, DestHostIP, Processingtime, bytessent, "
                "bytesrecvd, %1 FROM proxy WHERE %2 ORDER BY rowid")
                .arg(
                    hasColumn(db, "DestHost") ? QStringLiteral("DestHost") : QStringLiteral("NULL"),
                    hasColumn(db, "Denied") ? QStringLiteral("Denied IS NOT 1")
                                            : QStringLiteral("1")))),
        lookup_(lookup) {}

  bool empty() override { return false; }
  qint64 start(const PeriodKeys&) override { return 0; }

  bool next(LogRecord& r) override {
    if (siteDue_) {
      siteDue_ = false;
      r = row_;
      name_ = std::string(1, kSite) + classDigit_ + site_;
      setName(r);
      return true;
    }
    if (!st_.step()) return false;
    sqlite3_stmt* s = st_.handle();
    textValue(sqlite3_column_value(s, 0), row_.date);
    textValue(sqlite3_column_value(s, 1), row_.time);
    textValue(sqlite3_column_value(s, 2), row_.user);
    textValue(sqlite3_column_value(s, 3), row_.address);
    storedValue(sqlite3_column_value(s, 4), row_.connect);
    storedValue(sqlite3_column_value(s, 5), row_.sent);
    storedValue(sqlite3_column_value(s, 6), row_.recvd);
    const auto* host = reinterpret_cast<const char*>(sqlite3_column_text(s, 7));
    site_ = host && *host ? std::string(host, size_t(sqlite3_column_bytes(s, 7)))
                          : std::string("unknown");
    qint16 cls = 0;
    if (!row_.address.isNull() && lookup_.FindIPZone(row_.address.text, row_.address.size))
      cls = lookup_.ctx.ZoneClass;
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
  void setName(LogRecord& r) {
    r.user.type = RawValue::Type::Text;
    r.user.text = name_.data();
    r.user.size = int(name_.size());
  }

  Statement st_;
  FeeComputation& lookup_;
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
  SilentPrompter quiet;
  FeeComputation charging(db, period, quiet);
  charging.loadTables();
  FeeComputation lookup(db, period, quiet);
  lookup.copyTables(charging);
  FiledRows rows(db, lookup);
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
