/*
 * Writes byte counts, whole numbers and durations as text, either as a new QString or onto the end
 * of a QByteArray. Both byte versions choose the unit and decimals through inUnit(), but each does
 * its own rounding, so a change to one must be made in the other too. Negative values are written
 * as a minus sign and the text of the magnitude.
 */
#include "traffic/Units.h"

#include <charconv>
#include <cmath>

namespace qiv::traffic {

namespace {

const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};

void appendUnsigned(QByteArray& out, quint64 n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end - digits);
}

// A count of 1024 bytes or more in its unit (kUnits[unit]), with the
// decimals it is shown with.
struct InUnit {
  double value;
  int unit;
  int decimals;
};

InUnit inUnit(qint64 bytes) {
  // Moving up at 999.95 makes 1,023,949 bytes read 0.98 MiB.
  double v = double(bytes) / 1024;
  int u = 0;
  // 1023.5 KiB would print as 1024 KiB: move up a unit before that.
  while (v >= 999.95 && u < 5) {
    v /= 1024;
    ++u;
  }
  // Fewer decimals as the value grows: 1,536 bytes give 1.50 KiB, 15,360 give 15.0 KiB and 153,600
  // give 150 KiB.
  return {v, u, v < 10 ? 2 : v < 100 ? 1 : 0};
}

}  // namespace

QString readableBytes(qint64 bytes) {
  // INT64_MIN has no positive counterpart, so INT64_MAX is used for it; the text is 8.00 EiB
  // either way.
  if (bytes < 0) return QLatin1Char('-') + readableBytes(bytes == INT64_MIN ? INT64_MAX : -bytes);
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  const InUnit x = inUnit(bytes);
  return QStringLiteral("%1 %2")
      .arg(x.value, 0, 'f', x.decimals)
      .arg(QLatin1String(kUnits[x.unit]));
}

QString groupedNumber(qint64 n) {
  const bool negative = n < 0;
  QString digits = QString::number(n);
  if (negative) digits.remove(0, 1);
  // Works from the right: 1234567 becomes 1234,567, then 1,234,567. The sign is off by now, so it
  // is not counted as a digit.
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
  return negative ? QLatin1Char('-') + digits : digits;
}

QString hoursMinutes(qint64 ms) {
  const bool negative = ms < 0;
  // Rounds to the nearest minute: 89,999 ms give 1, 90,000 give 2.
  const qint64 minutes =
      (negative ? -ms : ms) / 60'000 + ((negative ? -ms : ms) % 60'000 >= 30'000);
  return QStringLiteral("%1%2:%3")
      .arg(negative ? QStringLiteral("-") : QString())
      .arg(groupedNumber(minutes / 60))
      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

void appendReadableBytes(QByteArray& out, qint64 bytes) {
  if (bytes < 0) {
    out += '-';
    appendReadableBytes(out, bytes == INT64_MIN ? INT64_MAX : -bytes);
    return;
  }
  if (bytes < 1024) {
    appendUnsigned(out, quint64(bytes));
    out += " B";
    return;
  }
  const auto [v, u, decimals] = inUnit(bytes);
  if (bytes >= qint64(1) << 53) {
    out += QByteArray::number(v, 'f', decimals);
  } else {
    // Below 2^53 bytes v is exactly bytes / 2^(10 (u + 1)): rounded here in
    // whole numbers, as readableBytes rounds it (a half away from zero).
    const int shift = 10 * (u + 1);
    const quint64 scale = decimals == 2 ? 100 : decimals == 1 ? 10 : 1;
    // Below 2^53, bytes times 100 stays under 2^60, so the sum fits in 64 bits. For 1,536 bytes,
    // (153,600 + 512) >> 10 is 150, written as 1.50.
    const quint64 q = (quint64(bytes) * scale + (quint64(1) << (shift - 1))) >> shift;
    appendUnsigned(out, q / scale);
    if (decimals > 0) {
      out += '.';
      const quint64 f = q % scale;
      if (decimals == 2 && f < 10) out += '0';
      appendUnsigned(out, f);
    }
  }
  out += ' ';
  out += kUnits[u];
}

void appendGroupedNumber(QByteArray& out, qint64 n) {
  if (n < 0) out += '-';
  char digits[24];
  // Negating as unsigned gives 2^63 for INT64_MIN, without signed overflow.
  const quint64 magnitude = n < 0 ? 0 - quint64(n) : quint64(n);
  const auto count = int(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
  for (int i = 0; i < count; ++i) {
    if (i > 0 && (count - i) % 3 == 0) out += ',';
    out += digits[i];
  }
}

void appendHoursMinutes(QByteArray& out, qint64 ms) {
  const bool negative = ms < 0;
  const qint64 minutes =
      (negative ? -ms : ms) / 60'000 + ((negative ? -ms : ms) % 60'000 >= 30'000);
  if (negative) out += '-';
  appendGroupedNumber(out, minutes / 60);
  out += ':';
  out += char('0' + minutes % 60 / 10);
  // 60 is a multiple of 10, so minutes % 10 is already the last digit of minutes % 60.
  out += char('0' + minutes % 10);
}

void appendHoursMinutesSeconds(QByteArray& out, qint64 ms) {
  const bool negative = ms < 0;
  // The magnitude of the largest negative value is one more than the
  // largest positive one; a millisecond less changes no second shown.
  const qint64 m = negative ? (ms == INT64_MIN ? INT64_MAX : -ms) : ms;
  // Rounded before it is split, so a carry goes all the way up: 3,599,500 ms read 1:00:00.
  const qint64 seconds = m / 1000 + (m % 1000 >= 500);
  if (negative) out += '-';
  appendGroupedNumber(out, seconds / 3600);
  for (const qint64 part : {seconds % 3600 / 60, seconds % 60}) {
    out += ':';
    out += char('0' + part / 10);
    out += char('0' + part % 10);
  }
}

QString hoursMinutesSeconds(qint64 ms) {
  QByteArray out;
  appendHoursMinutesSeconds(out, ms);
  return QString::fromUtf8(out);
}

}  // namespace qiv::traffic
