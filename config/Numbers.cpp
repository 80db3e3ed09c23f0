#include "config/Numbers.h"

namespace qiv {

namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

}  // namespace

std::optional<qint16> WholeNumber(const QString& text) {
  qsizetype i = 0, end = text.size();
  while (i < end && isBlank(text[i])) ++i;
  while (end > i && isBlank(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  // The rounding works on the digits themselves, so that no binary fraction
  // can move a value across a half.
  qint64 whole = 0;
  bool anyDigit = false;
  for (; i < end && isDigit(text[i]); ++i) {
    anyDigit = true;
    whole = whole * 10 + (text[i].unicode() - '0');
    if (whole > 100000) return std::nullopt;
  }
  int firstFraction = -1;    // the first digit after the point
  bool restNonZero = false;  // any non-zero digit after the first one
  if (i < end && text[i] == QLatin1Char('.')) {
    ++i;
    for (; i < end && isDigit(text[i]); ++i) {
      anyDigit = true;
      const int d = text[i].unicode() - '0';
      if (firstFraction < 0) {
        firstFraction = d;
      } else if (d != 0) {
        restNonZero = true;
      }
    }
  }
  if (!anyDigit || i != end) return std::nullopt;
  if (firstFraction > 5 || (firstFraction == 5 && (restNonZero || whole % 2 == 1))) ++whole;
  if (negative) whole = -whole;
  if (whole < -32768 || whole > 32767) return std::nullopt;
  return qint16(whole);
}

std::optional<QTime> ParseTime(const QString& text) {
  const auto n = WholeNumber(text);
  if (!n || *n < 0) return std::nullopt;
  const int hours = *n / 100;
  const int minutes = *n % 100;
  if (hours > 23 || minutes > 59) return std::nullopt;
  return QTime(hours, minutes, 0);
}

}  // namespace qiv
