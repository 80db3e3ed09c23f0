/*
 * Turns date and time text into numbers: whole days counted from 1899-12-30, with the time of day
 * as a fraction. Two strict parsers take the fixed-width forms YYYY-MM-DD and HH:MM:SS straight
 * from bytes, while recognizeDate takes looser forms through readers that move a position along
 * the text. dateValueOfText tries the strict parsers first and falls back on the looser one. Both
 * ways share validDate and dayNumber, and a failed parser or reader leaves its caller's position
 * and result untouched.
 */
#include "billing/DateText.h"

#include <QString>

namespace qiv {

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; validDate checks that before it calls.
int daysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads 1 to maxDigits decimal digits at pos; -1 when there are none.
int readNumber(QStringView s, qsizetype& pos, int maxDigits, int* digits = nullptr) {
  int value = 0;
  int n = 0;
  // A digit beyond maxDigits is left unread, and callers then reject it as a wrong separator or as
  // trailing text.
  while (pos < s.size() && n < maxDigits && s[pos] >= u'0' && s[pos] <= u'9') {
    value = value * 10 + (s[pos].unicode() - u'0');
    ++pos;
    ++n;
  }
  if (digits) *digits = n;
  return n == 0 ? -1 : value;
}

bool validDate(int y, int m, int d) {
  // Years below 100 are refused, so "24-3-1" is not a date.
  return y >= 100 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m);
}

// A date at pos; on success pos is past it and days holds its day number.
bool readDate(QStringView s, qsizetype& pos, int& days) {
  qsizetype p = pos;
  const int y = readNumber(s, p, 4);
  if (y < 0 || p >= s.size()) return false;
  const QChar sep = s[p];
  // Both separators must be the same, so "2024-3/1" fails; a date with 年 must go on with 月 and 日.
  const bool cjk = sep == u'年';
  if (!cjk && sep != u'-' && sep != u'/' && sep != u'.') return false;
  ++p;
  const int m = readNumber(s, p, 2);
  if (m < 0 || p >= s.size()) return false;
  if (s[p] != (cjk ? QChar(u'月') : sep)) return false;
  ++p;
  const int d = readNumber(s, p, 2);
  if (d < 0) return false;
  if (cjk) {
    if (p >= s.size() || s[p] != u'日') return false;
    ++p;
  }
  if (!validDate(y, m, d)) return false;
  days = dayNumber(y, m, d);
  pos = p;
  return true;
}

// A time at pos; on success pos is past it and secs holds the seconds.
bool readTime(QStringView s, qsizetype& pos, int& secs) {
  qsizetype p = pos;
  const int h = readNumber(s, p, 2);
  if (h < 0 || h > 23 || p >= s.size() || s[p] != u':') return false;
  ++p;
  int digits = 0;
  const int m = readNumber(s, p, 2, &digits);
  // The hour may have one digit but minutes and seconds need two: "9:05" is read, "9:5" is not.
  if (digits != 2 || m > 59) return false;
  int sec = 0;
  if (p < s.size() && s[p] == u':') {
    ++p;
    sec = readNumber(s, p, 2, &digits);
    if (digits != 2 || sec > 59) return false;
  }
  secs = h * 3600 + m * 60 + sec;
  pos = p;
  return true;
}

inline int twoDigits(const char* p) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return -1;
  return (p[0] - '0') * 10 + (p[1] - '0');
}

}  // namespace

int dayNumber(int year, int month, int day) {
  // Days from civil (proleptic Gregorian), shifted so that 1899-12-30 is 0.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Years are counted from March, which puts the leap day last. March starts at day 0 and April at
  // (153 + 2) / 5 = 31.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2024-03-01: 5 * 146097 + 8766 - 719468 = 19783, and 25569 more gives 45352.
  const int fromEpoch1970 = era * 146097 + doe - 719468;
  return fromEpoch1970 + 25569;
}

std::optional<double> recognizeDate(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  const QStringView s = text.sliced(begin, end - begin);
  if (s.isEmpty()) return std::nullopt;

  qsizetype pos = 0;
  int days = 0;
  int secs = 0;
  if (readDate(s, pos, days)) {
    if (pos == s.size()) return double(days);
    qsizetype p = pos;
    if (s[p] == u'T') {
      ++p;
    } else {
      while (p < s.size() && isBlank(s[p])) ++p;
      // Something must part date and time. "2024-3-1 12:00" gives 45352.5.
      if (p == pos) return std::nullopt;
    }
    if (!readTime(s, p, secs) || p != s.size()) return std::nullopt;
    return double(days) + secs / 86400.0;
  }
  pos = 0;
  // A time alone is just the fraction: "6:00" gives 0.25.
  if (readTime(s, pos, secs) && pos == s.size()) return secs / 86400.0;
  return std::nullopt;
}

bool parseStoredDate(const char* p, int n, int* days) {
  // The length is tested first, which keeps every fixed offset below inside the text.
  if (n != 10 || p[4] != '-' || p[7] != '-') return false;
  const int hi = twoDigits(p);
  const int lo = twoDigits(p + 2);
  const int m = twoDigits(p + 5);
  const int d = twoDigits(p + 8);
  if (hi < 0 || lo < 0 || m < 0 || d < 0) return false;
  const int y = hi * 100 + lo;
  if (!validDate(y, m, d)) return false;
  *days = dayNumber(y, m, d);
  return true;
}

bool parseStoredTime(const char* p, int n, int* seconds) {
  if (n != 8 || p[2] != ':' || p[5] != ':') return false;
  const int h = twoDigits(p);
  const int m = twoDigits(p + 3);
  const int s = twoDigits(p + 6);
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return false;
  *seconds = h * 3600 + m * 60 + s;
  return true;
}

std::optional<double> dateValueOfText(const char* p, int n) {
  int v = 0;
  if (parseStoredDate(p, n, &v)) return double(v);
  if (parseStoredTime(p, n, &v)) return v / 86400.0;
  return recognizeDate(QString::fromUtf8(p, n));
}

}  // namespace qiv
