#include "traffic/Units.h"

#include <cmath>

namespace qiv::traffic {

QString readableBytes(qint64 bytes) {
  if (bytes < 0) return QLatin1Char('-') + readableBytes(bytes == INT64_MIN ? INT64_MAX : -bytes);
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = double(bytes) / 1024;
  int u = 0;
  // 1023.5 KiB would print as 1024 KiB: move up a unit before that.
  while (v >= 999.95 && u < 5) {
    v /= 1024;
    ++u;
  }
  const int decimals = v < 10 ? 2 : v < 100 ? 1 : 0;
  return QStringLiteral("%1 %2").arg(v, 0, 'f', decimals).arg(QLatin1String(kUnits[u]));
}

QString groupedNumber(qint64 n) {
  const bool negative = n < 0;
  QString digits = QString::number(n);
  if (negative) digits.remove(0, 1);
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
  return negative ? QLatin1Char('-') + digits : digits;
}

QString hoursMinutes(qint64 ms) {
  const bool negative = ms < 0;
  const qint64 minutes =
      (negative ? -ms : ms) / 60'000 + ((negative ? -ms : ms) % 60'000 >= 30'000);
  return QStringLiteral("%1%2:%3")
      .arg(negative ? QStringLiteral("-") : QString())
      .arg(groupedNumber(minutes / 60))
      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace qiv::traffic
