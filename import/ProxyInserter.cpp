#include "import/ProxyInserter.h"

#include <sqlite3.h>

namespace qiv {

ProxyInserter::ProxyInserter(Database& db)
    : st_(db.prepare(QStringLiteral(
          "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime,"
          " bytessent, bytesrecvd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"))) {}

// The row's texts are plain UTF-8 bytes already; binding them directly keeps
// a million-line import free of QString conversions.
void ProxyInserter::bindText(int index, const char* data, size_t size) {
  const int rc = sqlite3_bind_text64(st_.handle(), index, data ? data : "", sqlite3_uint64(size),
                                     SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) throw DbError::fromHandle(sqlite3_db_handle(st_.handle()), rc);
}

void ProxyInserter::insert(const ProxyRow& row) {
  bindText(1, row.logdate, sizeof row.logdate);
  bindText(2, row.logtime, sizeof row.logtime);
  bindText(3, row.clientusername.data(), row.clientusername.size());
  bindText(4, row.destHostIp.data(), row.destHostIp.size());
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
  st_.run();
  sqlite3_reset(st_.handle());
}

}  // namespace qiv
