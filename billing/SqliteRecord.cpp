/*
 * Copies the row a statement stands on into a LogRecord, by column position. Dates, names and
 * addresses go in as text whatever their stored type, while the three number columns keep theirs,
 * so that a number can be told from a text or a Null. Texts are not copied: the record points into
 * SQLite's memory.
 */
#include "billing/SqliteRecord.h"

#include <sqlite3.h>

namespace qiv {

namespace {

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
  // Asked for after the text, because the conversion sets the length: a stored integer 120 gives 3
  // bytes.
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

void readLogRecord(sqlite3_stmt* h, LogRecord& r, bool all) {
  textValue(h, 0, r.date);
  textValue(h, 1, r.time);
  textValue(h, 2, r.user);
  textValue(h, 3, r.address);
  storedValue(h, 4, r.connect);
  storedValue(h, 5, r.sent);
  storedValue(h, 6, r.recvd);
  if (all) {
    textValue(h, 7, r.host);
    // Only a stored integer 1 sets denied; Null, 0 or a stored text "1" leaves it false.
    r.denied = sqlite3_column_type(h, 8) == SQLITE_INTEGER && sqlite3_column_int64(h, 8) == 1;
  }
}

}  // namespace qiv
