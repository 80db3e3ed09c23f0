/*
 * Checks a grid row's values and returns either an empty string or the Chinese text that refuses
 * the row. Each check reads its columns through text(), lets empty ones pass and stops at the
 * first fault. Addresses are turned into bytes in network order, so that one comparison serves
 * both families.
 */
#include "gui/editors/RowChecks.h"

#include <arpa/inet.h>

#include <QRegularExpression>
#include <array>
#include <cstring>
#include <optional>

#include "net/Address.h"
#include "postmail/HeaderText.h"

namespace qiv::editors {

namespace {

// Row values are looked up by lower-case column name, whatever case the messages use. A column
// absent from the row reads as empty and so passes the checks.
QString text(const DataSource::RowValues& row, const QString& column) {
  return row.value(column.toLower()).toString();
}

QString refusal(const QString& value, const QString& column, const QString& allowed) {
  return QStringLiteral("“%1”不能填入 %2 列：%3").arg(value, column, allowed);
}

// An address in network byte order, which compares as the number it is.
struct Address {
  int family;
  std::array<unsigned char, 16> bytes{};
};

std::optional<Address> readAddress(const QString& value) {
  const QByteArray t = value.trimmed().toLatin1();
  const std::string_view text(t.constData(), size_t(t.size()));
  if (const auto v4 = readIpv4(text)) {
    Address a{AF_INET};
    for (int i = 0; i < 4; ++i)
      a.bytes[size_t(i)] = static_cast<unsigned char>(*v4 >> (24 - 8 * i));
    return a;
  }
  if (const auto v6 = Ipv6::read(text)) return Address{AF_INET6, v6->bytes()};
  return std::nullopt;
}

}  // namespace

QString checkAddressRow(const DataSource::RowValues& row) {
  const QString column = QStringLiteral("email");
  const QString value = text(row, column);
  if (value.isEmpty() || isPlainAddress(value)) return {};
  return refusal(value, column,
                 QStringLiteral("只能填一个信箱地址，如 name@example.com"
                                "（一个 @，不带空格、姓名、尖括号或逗号，只用英文字符）"));
}

QString checkRangeRow(const DataSource::RowValues& row) {
  const QString startColumn = QStringLiteral("StartupAddr");
  const QString endColumn = QStringLiteral("EndAddr");
  const QString start = text(row, startColumn);
  const QString end = text(row, endColumn);
  const QString allowed =
      QStringLiteral("只能填 IPv4 地址（如 10.0.0.1）或 IPv6 地址（如 2001:db8::1）");
  std::optional<Address> from, to;
  // The assignment inside the test is intended: an empty end leaves its optional unset without a
  // refusal, while an unreadable one is refused here.
  if (!start.isEmpty() && !(from = readAddress(start))) return refusal(start, startColumn, allowed);
  if (!end.isEmpty() && !(to = readAddress(end))) return refusal(end, endColumn, allowed);
  // With one end still missing there is nothing to compare yet.
  if (!from || !to) return {};
  if (from->family != to->family) {
    return QStringLiteral(
               "%1 列的“%2”与 %3 列的“%4”不是同一种地址：区段的两端须同为 IPv4 "
               "或同为 IPv6 地址")
        .arg(startColumn, start, endColumn, end);
  }
  const size_t n = from->family == AF_INET ? 4 : 16;
  if (std::memcmp(from->bytes.data(), to->bytes.data(), n) > 0) {
    return QStringLiteral("%1 列的“%2”在 %3 列的“%4”之后：区段的起始地址不能大于结束地址")
        .arg(startColumn, start, endColumn, end);
  }
  return {};
}

QString checkTimeRow(const DataSource::RowValues& row) {
  static const QRegularExpression time(
      QStringLiteral("^(?:[01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]$"));
  // The two times are checked separately and their order is not compared, so a start later than
  // the end is accepted.
  for (const QString& column : {QStringLiteral("StartupTime"), QStringLiteral("EndTime")}) {
    const QString value = text(row, column);
    if (!value.isEmpty() && !time.match(value).hasMatch()) {
      return refusal(value, column,
                     QStringLiteral("只能填 00:00:00 到 23:59:59 之间的时间，格式 HH:MM:SS"));
    }
  }
  return {};
}

}  // namespace qiv::editors
