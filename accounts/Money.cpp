#include "accounts/Money.h"

#include <QRegularExpression>
#include <cmath>

#include "accounts/AccountsError.h"

namespace qiv::accounts {

qint64 feeToFen(double fee) {
  if (!std::isfinite(fee) || std::fabs(fee) >= 9.0e16) {
    throw AccountsError(QStringLiteral("费用 %1 无法记账").arg(fee));
  }
  // p + e is fee × 100 exactly; p alone may sit on a half that the exact
  // product is not on (1.005 × 100 is a little below 100.5).
  const double p = fee * 100.0;
  const double e = std::fma(fee, 100.0, -p);
  double r = std::nearbyint(p);  // halves to even
  const double d = p - r;
  if ((d == 0.5 || d == -0.5) && e != 0) r = e > 0 ? p + 0.5 : p - 0.5;
  return qint64(r);
}

std::optional<qint64> parseAmount(const QString& text) {
  static const QRegularExpression form(
      QStringLiteral("^([+-]?)([0-9]{1,15})(?:\\.([0-9]{1,2}))?$"));
  const auto m = form.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  qint64 fen = m.captured(2).toLongLong() * 100;
  const QString cents = m.captured(3);
  if (!cents.isEmpty()) fen += cents.size() == 1 ? cents.toLongLong() * 10 : cents.toLongLong();
  return m.captured(1) == QLatin1String("-") ? -fen : fen;
}

QString amountText(qint64 fen) {
  const bool negative = fen < 0;
  const quint64 a = negative ? quint64(0) - quint64(fen) : quint64(fen);
  return QStringLiteral("%1%2.%3")
      .arg(negative ? QStringLiteral("-") : QString())
      .arg(a / 100)
      .arg(a % 100, 2, 10, QChar('0'));
}

}  // namespace qiv::accounts
