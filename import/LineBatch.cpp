/*
 * Copies rows into a batch that owns their texts, and turns them back into views. A text is kept
 * as offset and length, not as a pointer, because the arena may move when it grows.
 */
#include "import/LineBatch.h"

#include <cstring>

namespace qiv {

// In an empty arena the user "bob" gets offset 0 and length 3, and the address after it starts at
// 3.
void LineBatch::add(const ProxyRow& row) {
  Row r;
  std::memcpy(r.logdate, row.logdate, sizeof r.logdate);
  std::memcpy(r.logtime, row.logtime, sizeof r.logtime);
  r.userLen = uint32_t(row.clientusername.size());
  r.user = keep(row.clientusername);
  r.ipLen = uint32_t(row.destHostIp.size());
  r.ip = keep(row.destHostIp);
  r.hostLen = uint32_t(row.destHost.size());
  r.host = keep(row.destHost);
  r.codeLen = uint32_t(row.resultCode.size());
  r.code = keep(row.resultCode);
  r.elapsed = row.processingTime;
  r.sent = row.bytesSent;
  r.recvd = row.bytesRecvd;
  r.status = row.httpStatus;
  r.denied = row.denied;
  rows.push_back(r);
  if (row.denied) ++denied;
}

// The views returned hold only while the batch lives and its arena is not changed.
ProxyRow LineBatch::row(const Row& x) const {
  ProxyRow row;
  std::memcpy(row.logdate, x.logdate, sizeof row.logdate);
  std::memcpy(row.logtime, x.logtime, sizeof row.logtime);
  row.clientusername = text(x.user, x.userLen);
  row.destHostIp = text(x.ip, x.ipLen);
  row.destHost = text(x.host, x.hostLen);
  row.resultCode = text(x.code, x.codeLen);
  row.processingTime = x.elapsed;
  row.bytesSent = x.sent;
  row.bytesRecvd = x.recvd;
  row.httpStatus = x.status;
  row.denied = x.denied;
  return row;
}

}  // namespace qiv
