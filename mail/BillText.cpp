#include "mail/BillText.h"

#include <QtNumeric>
#include <array>
#include <cmath>
#include <limits>

#include "mail/ExpandFmt.h"
#include "store/RowCursor.h"
#include "store/Settings.h"

namespace qiv {

namespace {

const QString kHeader = QStringLiteral(
    "序号  组名  姓名  免费发送  免费接收  免费连接  廉价发送  "
    "廉价接收  廉价连接  计费发送  计费接收  计费连接  总发送  总接收  总连接  总费用  备注");

// The twelve counter columns of a line, each with the run of spaces after it.
struct Counter {
  const char* column;
  int spaces;
};
constexpr std::array<Counter, 12> kCounters{{{"FreeSent", 6},
                                             {"FreeRecvd", 5},
                                             {"FreeConnect", 5},
                                             {"CheapSent", 6},
                                             {"CheapRecvd", 5},
                                             {"CheapConnect", 5},
                                             {"ExpensiveSent", 5},
                                             {"ExpensiveRecvd", 5},
                                             {"ExpensiveConnect", 5},
                                             {"TotalSent", 5},
                                             {"TotalRecvd", 3},
                                             {"TotalConnect", 3}}};

// seq, group and name, the counters, the fee and the closing "**".
QString line(qint64 seq, const QString& group, const QString& name,
             const std::array<qint64, 12>& counters, qint64 fee) {
  QString out =
      QString::number(seq) + QString(5, ' ') + group + QString(2, ' ') + name + QString(5, ' ');
  for (size_t i = 0; i < counters.size(); ++i) {
    out += QString::number(counters[i]) + QString(kCounters[i].spaces, ' ');
  }
  out += QString::number(fee) + QString(3, ' ') + QStringLiteral("**");
  return out;
}

// A name or group with a control character in it is shown with that
// character as %XX, so that no stored value can break or add a line.
QString shown(QString text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < 0x20 || c == 0x7f) {
      const QString escape = QStringLiteral("%%1").arg(int(c), 2, 16, QChar('0')).toUpper();
      text.replace(i, 1, escape);
      i += escape.size() - 1;
    }
  }
  return text;
}

// Sums stop at the 64-bit limits instead of wrapping round.
void addClamped(qint64& sum, qint64 value) {
  if (qAddOverflow(sum, value, &sum)) {
    sum = value > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
  }
}

}  // namespace

qint64 roundFee(double fee) {
  if (std::isnan(fee)) return 0;
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (fee >= kLimit) return std::numeric_limits<qint64>::max();
  if (fee < -kLimit) return std::numeric_limits<qint64>::min();
  const double r = std::nearbyint(fee);  // the default mode rounds halves to even
  if (r >= kLimit) return std::numeric_limits<qint64>::max();
  return qint64(r);
}

QString generateBillText(Recordset& records, const QHash<QString, QString>& extra) {
  QString text = ExpandFmt(ReadSetting(QStringLiteral("qiv"), "system", "title"),
                           QStringLiteral("title"), extra);
  // A value may itself name placeholders: one more pass, no third. Each pass
  // stops before its result would pass kHeadingLimit.
  if (text.contains('%')) text = ExpandFmt(text, QStringLiteral("title"), extra);
  text += QStringLiteral("\r\n") + kHeader;

  qint64 seq = 0;
  qint64 feeTotal = 0;
  std::array<qint64, 12> sums{};
  for (RowCursor row(records); !row.atEnd(); row.next()) {
    ++seq;
    const QString group = shown(row.value("GroupName").toString().toLower());
    const QString name = shown(row.value("Name").toString().toLower());
    std::array<qint64, 12> counters{};
    for (size_t i = 0; i < counters.size(); ++i) {
      counters[i] = row.value(kCounters[i].column).toLongLong();
      addClamped(sums[i], counters[i]);
    }
    const qint64 fee = roundFee(row.value("TotalFee").toDouble());
    addClamped(feeTotal, fee);
    text += QStringLiteral("\r\n") + line(seq, group, name, counters, fee);
  }
  text += QStringLiteral("\r\n") + line(seq + 1, "Total", "Total", sums, feeTotal);
  return text;
}

}  // namespace qiv
