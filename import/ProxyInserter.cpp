#include "import/ProxyInserter.h"

#include <sqlite3.h>

#include <algorithm>

namespace qiv {

namespace {

QString insertSql(int rows) {
  QString sql = QStringLiteral(
      "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime,"
      " bytessent, bytesrecvd, DestHost, ResultCode, HttpStatus, Denied, rowid) VALUES ");
  for (int r = 0; r < rows; ++r) {
    if (r) sql += ',';
    sql += '(';
    // Twelve placeholders, one for each column named above and equal to kColumns.
    for (int c = 0; c < 12; ++c) {
      if (c) sql += ',';
      sql += '?';
    }
    sql += ')';
  }
  return sql;
}

void check(sqlite3_stmt* st, int rc) {
  if (rc != SQLITE_OK) throw DbError::fromHandle(sqlite3_db_handle(st), rc);
}

// The row's texts are plain UTF-8 bytes already; binding them directly keeps
// a million-line import free of QString conversions.
void bindText(sqlite3_stmt* st, int index, const char* data, size_t size) {
  // A null pointer would bind NULL instead of an empty text. SQLITE_STATIC makes SQLite keep the
  // pointer without copying, so the text must outlive the step.
  check(st, sqlite3_bind_text64(st, index, data ? data : "", sqlite3_uint64(size), SQLITE_STATIC,
                                SQLITE_UTF8));
}

// A text bound with its terminator (length -1) is marked terminated, and
// the functions of the table's checks read it where it is; with a length,
// each of them would copy it first.
void bindTerminated(sqlite3_stmt* st, int index, const char* data) {
  check(st, sqlite3_bind_text(st, index, data, -1, SQLITE_STATIC));
}

void bindTextOrNull(sqlite3_stmt* st, int index, std::string_view text) {
  if (text.empty()) {
    check(st, sqlite3_bind_null(st, index));
  } else {
    bindText(st, index, text.data(), text.size());
  }
}

// Byte counts of -1 are stored as the text "-".
void bindCount(sqlite3_stmt* st, int index, int64_t v) {
  if (v < 0) {
    bindText(st, index, "-", 1);
  } else {
    check(st, sqlite3_bind_int64(st, index, v));
  }
}

void runOnce(sqlite3_stmt* st) {
  const int rc = sqlite3_step(st);
  // Reset before the throw, so that the statement can be bound again in either case.
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) throw DbError::fromHandle(sqlite3_db_handle(st), rc);
}

}  // namespace

ProxyInserter::ProxyInserter(Database& db)
    : db_(db), many_(db.prepare(insertSql(kRowsPerStatement))), one_(db.prepare(insertSql(1))) {}

qint64 ProxyInserter::beginRows() {
  Statement top =
      db_.prepare(QStringLiteral("SELECT coalesce((SELECT max(rowid) FROM proxy), 0),"
                                 " coalesce((SELECT max(LastRowid) FROM importrows), 0)"));
  top.step();
  const qint64 proxyTop = top.int64(0), recorded = top.int64(1);
  // SQLite gives max(rowid) + 1 by itself, and faster than a rowid that is
  // bound, which it must look up first.
  nextRowid_ = recorded > proxyTop ? recorded + 1 : 0;
  return std::max(proxyTop, recorded) + 1;
}

// base is the number of parameters before this row: for the second row it is 12, so its parameters
// are 13 to 24.
void ProxyInserter::bindRow(sqlite3_stmt* st, int base, const ProxyRow& row) {
  bindTerminated(st, base + 1, row.logdate);
  bindTerminated(st, base + 2, row.logtime);
  bindText(st, base + 3, row.clientusername.data(), row.clientusername.size());
  bindTextOrNull(st, base + 4, row.destHostIp);
  check(st, sqlite3_bind_int64(st, base + 5, row.processingTime));
  bindCount(st, base + 6, row.bytesSent);
  bindCount(st, base + 7, row.bytesRecvd);
  bindTextOrNull(st, base + 8, row.destHost);
  bindTextOrNull(st, base + 9, row.resultCode);
  if (row.httpStatus < 0) {
    check(st, sqlite3_bind_null(st, base + 10));
  } else {
    check(st, sqlite3_bind_int64(st, base + 10, row.httpStatus));
  }
  check(st, sqlite3_bind_int64(st, base + 11, row.denied ? 1 : 0));
  if (nextRowid_ > 0) {
    // Numbers are given out in binding order, which is also the order of the insert() calls.
    check(st, sqlite3_bind_int64(st, base + 12, nextRowid_++));
  } else {
    // A NULL rowid lets SQLite choose one.
    check(st, sqlite3_bind_null(st, base + 12));
  }
}

void ProxyInserter::insert(const ProxyRow& row) {
  pendingRows_[size_t(pending_)] = row;
  if (++pending_ < kRowsPerStatement) return;
  sqlite3_stmt* st = many_.handle();
  for (int r = 0; r < kRowsPerStatement; ++r) bindRow(st, r * kColumns, pendingRows_[size_t(r)]);
  // Emptied before the run, so rows of a failing statement are not sent again.
  pending_ = 0;
  runOnce(st);
}

void ProxyInserter::flush() {
  sqlite3_stmt* st = one_.handle();
  const int n = pending_;
  pending_ = 0;
  for (int r = 0; r < n; ++r) {
    bindRow(st, 0, pendingRows_[size_t(r)]);
    runOnce(st);
  }
}

}  // namespace qiv
