#include "import/ProxyInserter.h"

#include <sqlite3.h>

namespace qiv {

ProxyInserter::ProxyInserter(Database& db)
    : st_(db.prepare(QStringLiteral(
          "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime,"
          " bytessent, bytesrecvd, DestHost, ResultCode, HttpStatus, Denied)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"))) {}

// The row's texts are plain UTF-8 bytes already; binding them directly keeps
// a million-line import free of QString conversions.
void ProxyInserter::bindText(int index, const char* data, size_t size) {
  const int rc = sqlite3_bind_text64(st_.handle(), index, data ? data : "", sqlite3_uint64(size),
                                     SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) throw DbError::fromHandle(sqlite3_db_handle(st_.handle()), rc);
}

void ProxyInserter::bindTextOrNull(int index, std::string_view text) {
  if (text.empty()) {
    sqlite3_bind_null(st_.handle(), index);
  } else {
    bindText(index, text.data(), text.size());
  }
}

void ProxyInserter::insert(const ProxyRow& row) {
  bindText(1, row.logdate, sizeof row.logdate);
  bindText(2, row.logtime, sizeof row.logtime);
  bindText(3, row.clientusername.data(), row.clientusername.size());
  bindTextOrNull(4, row.destHostIp);
  st_.bindInt64(5, row.processingTime);
  if (row.bytesSent < 0) {
    bindText(6, "-", 1);
  } else {
    st_.bindInt64(6, row.bytesSent);
  }
  if (row.bytesRecvd < 0) {
    bindText(7, "-", 1);
  } else {
    st_.bindInt64(7, row.bytesRecvd);
  }
  bindTextOrNull(8, row.destHost);
  bindTextOrNull(9, row.resultCode);
  if (row.httpStatus < 0) {
    sqlite3_bind_null(st_.handle(), 10);
  } else {
    st_.bindInt64(10, row.httpStatus);
  }
  st_.bindInt64(11, row.denied ? 1 : 0);
  st_.run();
  sqlite3_reset(st_.handle());
}

}  // namespace qiv
