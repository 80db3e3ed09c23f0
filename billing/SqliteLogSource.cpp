#include "billing/SqliteLogSource.h"

#include <sqlite3.h>

namespace qiv {

namespace {

// The columns the billing run reads, in the order of LogRecord.
#define QIV_LOG_COLUMNS \
  "logdate, logtime, clientusername, DestHostIP, Processingtime, bytessent, bytesrecvd"
// What Squid denied is never charged.
#define QIV_CHARGED "Denied IS NOT 1"

// Each column's value is fetched once: every sqlite3_column_* call looks it
// up again.

// The text of a column (Null stays Null): SQLite's conversion of numbers.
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

// A number column as stored; a blob is neither a number nor a text.
void storedValue(sqlite3_stmt* st, int col, RawValue& v) {
  sqlite3_value* value = sqlite3_column_value(st, col);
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
      v = RawValue{};
      break;
    default:
      v = RawValue{};
      v.type = RawValue::Type::Other;
      break;
  }
}

}  // namespace

bool SqliteLogSource::empty() {
  Statement st = db_.prepare(QStringLiteral("SELECT 1 FROM proxy WHERE " QIV_CHARGED " LIMIT 1"));
  return !st.step();
}

qint64 SqliteLogSource::start(const PeriodKeys&) {
  qint64 total = 0;
  try {
    Statement count = db_.prepare(QStringLiteral("SELECT max(rowid) FROM proxy"));
    if (count.step()) total = count.int64(0);
  } catch (const DbError&) {
    // Not a rowid table: the progress has no total.
  }
  rows_.emplace(db_.prepare(
      QStringLiteral("SELECT " QIV_LOG_COLUMNS " FROM proxy WHERE " QIV_CHARGED)));
  return total;
}

bool SqliteLogSource::next(LogRecord& r) {
  if (!rows_ || !rows_->step()) return false;
  sqlite3_stmt* st = rows_->handle();
  textValue(st, 0, r.date);
  textValue(st, 1, r.time);
  textValue(st, 2, r.user);
  textValue(st, 3, r.address);
  storedValue(st, 4, r.connect);
  storedValue(st, 5, r.sent);
  storedValue(st, 6, r.recvd);
  return true;
}

}  // namespace qiv
