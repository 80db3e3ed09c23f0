#include "logstore/PgLogSnapshot.h"

#include <QDate>
#include <cmath>

#include "logstore/PgLogScan.h"

namespace qiv {

namespace {

const QDate kDateZero(1899, 12, 30);

void digits(char* out, int value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    out[i] = char('0' + value % 10);
    value /= 10;
  }
}

QDate dayOf(qint64 dateValue) {
  // PostgreSQL's dates and ours share years 1 to 9999; outside them nothing is logged.
  const QDate d = kDateZero.addDays(dateValue);
  if (!d.isValid() || d.year() < 1) return QDate(1, 1, 1);
  if (d.year() > 9999) return QDate(9999, 12, 31);
  return d;
}

}  // namespace

std::pair<qint64, qint64> PgLogSnapshot::periodDays(const PeriodKeys& period) {
  // With a time of day t below 1, day x 24 + t > start needs day > (start - 1) / 24,
  // and day x 24 + t < end needs day < end / 24: no day more, so that a
  // calendar month reads that month's partition alone.
  const double first = std::floor((period.start - 1) / 24) + 1;
  const double last = std::ceil(period.end / 24) - 1;
  auto clamp = [](double d) { return qint64(std::max(-1e6, std::min(3e6, d))); };
  return {clamp(first), clamp(last)};
}

PgLogSnapshot::PgLogSnapshot(PgConnection& c) : c_(c) {}

PgLogSnapshot::~PgLogSnapshot() = default;

void PgLogSnapshot::open(const PeriodKeys& period, Rows rows, int) {
  period_ = period;
  rows_ = rows;
  empty_ = !PgLogScan::anyRow(c_);
}

void PgLogSnapshot::close() {}

namespace {

// The records of the period's days as one piece.
class PgPiece final : public LogSource {
 public:
  PgPiece(PgConnection& c, const PeriodKeys& period, LogSnapshot::Rows rows)
      : all_(rows == LogSnapshot::Rows::All) {
    const auto [first, last] = PgLogSnapshot::periodDays(period);
    scan_ = std::make_unique<PgLogScan>(c, dayOf(first), dayOf(std::max(first, last)), std::nullopt,
                                        all_ ? PgLogScan::Rows::All : PgLogScan::Rows::Charged);
  }
  bool next(LogRecord& r) override;

 private:
  bool all_;
  std::unique_ptr<PgLogScan> scan_;
  double lastDate_ = -1;
  char date_[10] = {};
  char time_[8] = {};
};

}  // namespace

std::unique_ptr<LogSource> PgLogSnapshot::piece(int, int) {
  return std::make_unique<PgPiece>(c_, period_, rows_);
}

bool PgPiece::next(LogRecord& r) {
  PgLogRow row;
  if (!scan_ || !scan_->next(&row)) return false;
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

  auto text = [](RawValue& v, const char* p, int n) {
    v.type = p ? RawValue::Type::Text : RawValue::Type::Null;
    v.text = p;
    v.size = p ? n : 0;
  };
  text(r.date, date_, 10);
  text(r.time, time_, 8);
  text(r.user, row.user, row.userLen);
  text(r.address, row.addr, row.addrLen);
  auto integer = [](RawValue& v, qint64 x) {
    v.type = RawValue::Type::Integer;
    v.integer = x;
  };
  integer(r.connect, row.processingTime);
  // "-" in the log is Null here and counts as no bytes, as "-" does in qiv.db.
  integer(r.sent, row.sent);
  integer(r.recvd, row.recvd);
  if (all_) {
    text(r.host, row.host, row.hostLen);
    r.denied = row.denied;
  }
  return true;
}

}  // namespace qiv
