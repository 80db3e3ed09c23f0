#include "accounts/RowidLogSource.h"

#include <sqlite3.h>

namespace qiv::accounts {

namespace {

void textValue(sqlite3_stmt* st, int col, RawValue& v) {
  sqlite3_value* value = sqlite3_column_value(st, col);
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (!p) {
    v = RawValue{};
    return;
  }
  v.type = RawValue::Type::Text;
  v.text = p;
  v.size = sqlite3_value_bytes(value);
}

void storedValue(sqlite3_stmt* st, int col, RawValue& v) {
  sqlite3_value* value = sqlite3_column_value(st, col);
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
      v.type = RawValue::Type::Text;
      v.text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      v.size = sqlite3_value_bytes(value);
      break;
    case SQLITE_NULL:
      break;
    default:
      v.type = RawValue::Type::Other;
  }
}

}  // namespace

void RowidLogSource::start(const PeriodKeys&) {
  // What Squid denied is never charged.
  st_.emplace(db_.prepare(QStringLiteral(
      "SELECT logdate, logtime, clientusername, DestHostIP, Processingtime, bytessent,"
      " bytesrecvd FROM proxy WHERE rowid > ?1 AND rowid <= ?2 AND Denied IS NOT 1"
      " ORDER BY rowid")));
  st_->bindInt64(1, after_).bindInt64(2, upTo_);
}

bool RowidLogSource::next(LogRecord& r) {
  if (!st_ || !st_->step()) return false;
  sqlite3_stmt* h = st_->handle();
  textValue(h, 0, r.date);
  textValue(h, 1, r.time);
  textValue(h, 2, r.user);
  textValue(h, 3, r.address);
  storedValue(h, 4, r.connect);
  storedValue(h, 5, r.sent);
  storedValue(h, 6, r.recvd);
  return true;
}

}  // namespace qiv::accounts
