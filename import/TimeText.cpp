#include "import/TimeText.h"

#include <cstring>
#include <ctime>

namespace qiv {

namespace {

// 253402300799 is 9999-12-31 23:59:59 UTC; a local zone may shift it by a day.
constexpr int64_t kLastSecond = 253402300799LL - 86400;

void put2(char* p, int v) {
  p[0] = char('0' + v / 10);
  p[1] = char('0' + v % 10);
}

}  // namespace

bool TimeText::format(int64_t seconds, char date[10], char time[8]) {
  if (seconds != cachedSeconds_) {
    if (seconds < 0 || seconds > kLastSecond) return false;
    const time_t t = time_t(seconds);
    struct tm tm {};
    if (!(utc_ ? gmtime_r(&t, &tm) : localtime_r(&t, &tm))) return false;
    const int year = tm.tm_year + 1900;
    if (year < 1970 || year > 9999) return false;
    put2(date_, year / 100);
    put2(date_ + 2, year % 100);
    date_[4] = '-';
    put2(date_ + 5, tm.tm_mon + 1);
    date_[7] = '-';
    put2(date_ + 8, tm.tm_mday);
    // A leap second (tm_sec 60) is not a valid time of day in the log table.
    put2(time_, tm.tm_hour);
    time_[2] = ':';
    put2(time_ + 3, tm.tm_min);
    time_[5] = ':';
    put2(time_ + 6, tm.tm_sec > 59 ? 59 : tm.tm_sec);
    cachedSeconds_ = seconds;
  }
  std::memcpy(date, date_, sizeof date_);
  std::memcpy(time, time_, sizeof time_);
  return true;
}

}  // namespace qiv
