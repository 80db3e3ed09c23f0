#include "logstore/PgLogScan.h"

#include <cstring>

#include "logstore/PgConnection.h"

namespace qiv {

namespace {

// PostgreSQL counts days from 2000-01-01, which is day 36526 of 1899-12-30.
constexpr int kPgEpochDay = 36526;

// The binary form sends numbers high byte first. Going through quint8 keeps a char with its top
// bit set from being sign-extended into the upper bits.
quint16 be16(const char* p) { return quint16(quint16(quint8(p[0])) << 8 | quint8(p[1])); }
quint32 be32(const char* p) { return quint32(be16(p)) << 16 | be16(p + 2); }
quint64 be64(const char* p) { return quint64(be32(p)) << 32 | be32(p + 4); }

}  // namespace

PgLogScan::PgLogScan(PgConnection& c, const QString& condition, Rows rows)
    : c_(c), fields_(rows == Rows::All ? 9 : 7) {
  c_.beginCopyOut(
      QStringLiteral("COPY (SELECT logdate, logtime, clientusername, desthostip, "
                     "processingtime, bytessent, bytesrecvd%1 FROM qiv.proxy WHERE %2%3 "
                     "ORDER BY id) TO STDOUT (FORMAT binary)")
          .arg(rows == Rows::All ? QStringLiteral(", desthost, denied") : QString(), condition,
               rows == Rows::All ? QString() : QStringLiteral(" AND denied = 0")));
}

PgLogScan::~PgLogScan() {
  // A scan left early reads the rest away, so that the connection and its
  // transaction (its snapshot) can go on: the run may read the piece again.
  int n = 0;
  // A destructor is noexcept, so a LogStoreError leaving it would end the program.
  try {
    while (!done_ && c_.getCopyData(&n)) {
    }
  } catch (const LogStoreError&) {
  }
}

void PgLogScan::damaged() {
  // The rest of the data is still to come: the destructor reads it away.
  broken_ = true;
  throw LogStoreError(
      QStringLiteral("log store %1: the log rows arrived damaged").arg(c_.storeName()));
}

bool PgLogScan::next(PgLogRow* row) {
  if (done_ || broken_) return false;
  int n = 0;
  const char* p = c_.getCopyData(&n);
  if (!p) {
    done_ = true;
    return false;
  }
  const char* end = p + n;
  if (!header_) {
    static const char kSignature[] = "PGCOPY\n\377\r\n";
    if (n < 19 || std::memcmp(p, kSignature, 11) != 0) damaged();
    const quint32 ext = be32(p + 15);
    p += 19;
    if (quint32(end - p) < ext) damaged();
    p += ext;
    header_ = true;
  }
  if (end - p < 2) damaged();
  const qint16 fields = qint16(be16(p));
  p += 2;
  if (fields == -1) {
    // The trailer; the end of the data comes next.
    while (c_.getCopyData(&n)) {
    }
    done_ = true;
    return false;
  }
  if (fields != fields_) damaged();
  const char* value[9];
  qint32 len[9];
  for (int i = 0; i < fields_; ++i) {
    if (end - p < 4) damaged();
    len[i] = qint32(be32(p));
    p += 4;
    value[i] = len[i] < 0 ? nullptr : p;
    if (len[i] > 0) {
      if (end - p < len[i]) damaged();
      p += len[i];
    }
  }
  // logdate and logtime are never Null; the numbers are 8 bytes.
  if (len[0] != 4 || len[1] != 8 || len[4] != 8 || (len[5] >= 0 && len[5] != 8) ||
      (len[6] >= 0 && len[6] != 8)) {
    damaged();
  }
  row->date = double(qint32(be32(value[0])) + kPgEpochDay);
  row->seconds = qint64(be64(value[1])) / 1'000'000;
  row->user = value[2];
  row->userLen = len[2] < 0 ? 0 : len[2];
  row->addr = value[3];
  row->addrLen = len[3] < 0 ? 0 : len[3];
  row->processingTime = qint64(be64(value[4]));
  row->sent = value[5] ? qint64(be64(value[5])) : 0;
  row->recvd = value[6] ? qint64(be64(value[6])) : 0;
  if (fields_ == 9) {
    if (len[8] != 2) damaged();
    row->host = value[7];
    row->hostLen = len[7] < 0 ? 0 : len[7];
    row->denied = qint16(be16(value[8])) == 1;
  }
  return true;
}

}  // namespace qiv
