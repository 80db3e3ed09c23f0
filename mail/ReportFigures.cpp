/*
 * Turns report values into text in two forms. figureOf() picks a kind from the column name,
 * readable() formats a number for that kind and leaves the rest to exact(), and exactTip()
 * compares both forms to decide whether a tooltip adds anything. exact() does no rounding to fixed
 * decimals, so it also serves the CSV output.
 */
#include "mail/ReportFigures.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace qiv::report {

namespace {

bool isWhole(const QVariant& v) {
  const int t = v.typeId();
  return t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::ULongLong ||
         t == QMetaType::UInt;
}

bool isNumber(const QVariant& v) { return isWhole(v) || v.typeId() == QMetaType::Double; }

QString shortest(double d) {
  char buf[64];
  // Without a precision to_chars gives the shortest text that reads back as d, which fits the
  // buffer with room to spare.
  const auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
  return QString::fromLatin1(buf, int(end - buf));
}

QString bytes(double n) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  const double size = std::fabs(n);
  if (size < 1024) return QStringLiteral("%1 B").arg(qint64(n));
  double scaled = n / 1024;
  size_t unit = 0;
  // 1048575 bytes read 1.00 MiB, not 1024.00 KiB.
  while (std::fabs(scaled) >= 1023.995 && unit + 1 < std::size(kUnits)) {
    // The loop stops at EiB, the last unit. 1536 bytes do not get here: 1536 / 1024 = 1.5 reads
    // 1.50 KiB.
    scaled /= 1024;
    ++unit;
  }
  return QStringLiteral("%1 %2").arg(QString::number(scaled, 'f', 2), QLatin1String(kUnits[unit]));
}

QString clock(double ms) {
  // Whole seconds, halves up; hours are not folded into days.
  const double seconds = std::floor(std::fabs(ms) / 1000.0 + 0.5);
  // 3661500 ms gives 3662 s and reads 1:01:02; -400 ms rounds to 0 and so loses its minus sign.
  const auto total = static_cast<std::uint64_t>(seconds);
  return QStringLiteral("%1%2:%3:%4")
      .arg(ms < 0 && total > 0 ? QStringLiteral("-") : QString())
      .arg(total / 3600)
      .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(total % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

Figure figureOf(const QString& column) {
  if (column.compare(QLatin1String("TotalFee"), Qt::CaseInsensitive) == 0) return Figure::Fee;
  if (column.endsWith(QLatin1String("Sent"), Qt::CaseInsensitive) ||
      column.endsWith(QLatin1String("Recvd"), Qt::CaseInsensitive)) {
    return Figure::Bytes;
  }
  if (column.endsWith(QLatin1String("Connect"), Qt::CaseInsensitive)) return Figure::Milliseconds;
  return Figure::Other;
}

QString readable(Figure f, const QVariant& v) {
  if (!isNumber(v) || f == Figure::Other) return exact(v);
  const double d = v.toDouble();
  // Infinity and NaN must not reach bytes() and clock(), which convert to integers.
  if (!std::isfinite(d)) return exact(v);
  switch (f) {
    case Figure::Fee:
      return QString::number(d, 'f', 2);
    case Figure::Bytes:
      return bytes(d);
    case Figure::Milliseconds:
      return clock(d);
    case Figure::Other:
      break;
  }
  return exact(v);
}

QString exactTip(Figure f, const QVariant& v) {
  // A fee of 12.5 reads 12.50 and gets the tip 12.5; one of 12.25 reads the same both ways and
  // gets none.
  if (!isNumber(v) || f == Figure::Other || readable(f, v) == exact(v)) return {};
  switch (f) {
    case Figure::Bytes:
      return exact(v) + QStringLiteral(" 字节");
    case Figure::Milliseconds:
      return exact(v) + QStringLiteral(" 毫秒");
    default:
      return exact(v);
  }
}

QString exact(const QVariant& v) {
  // Tested before the type, since a null of an integer type would otherwise print as 0.
  if (v.isNull()) return {};
  if (isWhole(v)) return QString::number(v.toLongLong());
  if (v.typeId() == QMetaType::Double) return shortest(v.toDouble());
  return v.toString();
}

}  // namespace qiv::report
