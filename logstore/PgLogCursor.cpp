#include "logstore/PgLogCursor.h"

#include <QDate>

namespace qiv {

namespace {

const QDate kDateZero(1899, 12, 30);

void digits(char* out, int value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    out[i] = char('0' + value % 10);
    value /= 10;
  }
}

void text(RawValue& v, const char* p, int n) {
  v.type = p ? RawValue::Type::Text : RawValue::Type::Null;
  v.text = p;
  v.size = p ? n : 0;
}

void integer(RawValue& v, qint64 x) {
  v.type = RawValue::Type::Integer;
  v.integer = x;
}

}  // namespace

PgLogCursor::PgLogCursor(PgConnection& c, const QString& condition, PgLogScan::Rows rows)
    : scan_(c, condition, rows) {}

PgLogCursor::~PgLogCursor() = default;

bool PgLogCursor::next(LogRecord& r) {
  PgLogRow row;
  if (!scan_.next(&row)) return false;
  // The reader asks only for days of years 1 to 9999, which read as four digits.
  if (row.date != lastDate_) {
    const QDate d = kDateZero.addDays(qint64(row.date));
    digits(date_, d.year(), 4);
    date_[4] = '-';
    digits(date_ + 5, d.month(), 2);
    date_[7] = '-';
    digits(date_ + 8, d.day(), 2);
    lastDate_ = row.date;
  }
  const int s = int(row.seconds);
  digits(time_, s / 3600, 2);
  time_[2] = ':';
  digits(time_ + 3, s / 60 % 60, 2);
  time_[5] = ':';
  digits(time_ + 6, s % 60, 2);

  text(r.date, date_, 10);
  text(r.time, time_, 8);
  text(r.user, row.user, row.userLen);
  text(r.address, row.addr, row.addrLen);
  integer(r.connect, row.processingTime);
  // "-" in the log is Null here and counts as no bytes, as "-" does in qiv.db.
  integer(r.sent, row.sent);
  integer(r.recvd, row.recvd);
  text(r.host, row.host, row.hostLen);
  r.denied = row.denied;
  return true;
}

}  // namespace qiv
