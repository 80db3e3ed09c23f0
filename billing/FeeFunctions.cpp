/*
 * Turns the texts of addresses and byte counts into integers, and date values into comparable
 * instants or milliseconds. readWhole does the strict number parsing for both ipKeyOf and
 * ByteValue, with one template serving UTF-8 bytes and QChar text. Address keys are built so that
 * plain integer comparison orders them, which CompIP relies on. The functions share no state, and
 * the parsers answer unreadable text with nullopt.
 */
#include "billing/FeeFunctions.h"

#include <cmath>
#include <limits>

#include "net/Address.h"

namespace qiv {

namespace {

template <typename Ch>
inline int code(Ch c) {
  if constexpr (sizeof(Ch) == 1) {
    // Through unsigned char, a UTF-8 byte above 127 stays positive where char is signed.
    return static_cast<unsigned char>(c);
  } else {
    return c.unicode();
  }
}

template <typename Ch>
bool isBlank(Ch c) {
  return code(c) == ' ' || code(c) == '\t';
}

// A whole number with optional blanks around and an optional sign, within
// [lo, hi].
template <typename Ch>
std::optional<qint64> readWhole(const Ch* p, qsizetype n, qint64 lo, qint64 hi) {
  qsizetype b = 0;
  qsizetype e = n;
  while (b < e && isBlank(p[b])) ++b;
  while (e > b && isBlank(p[e - 1])) --e;
  bool negative = false;
  if (b < e && (code(p[b]) == '-' || code(p[b]) == '+')) {
    negative = code(p[b]) == '-';
    ++b;
  }
  // Empty text, blanks alone and a sign alone all end here.
  if (b == e) return std::nullopt;
  // Accumulate negatively so that the lowest value fits.
  qint64 v = 0;
  for (qsizetype i = b; i < e; ++i) {
    const int c = code(p[i]);
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, as signed overflow is undefined. With v at -922337203685477580 the
    // digit 8 still fits and gives the lowest value; for 9 the limit is -922337203685477579, so it
    // is refused.
    if (v < (std::numeric_limits<qint64>::min() + digit) / 10) return std::nullopt;
    v = v * 10 - digit;
  }
  if (!negative) {
    // The lowest value has no positive counterpart, so 9223372036854775808 is readable only with a
    // minus sign.
    if (v == std::numeric_limits<qint64>::min()) return std::nullopt;
    v = -v;
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

template <typename Ch>
qsizetype findDot(const Ch* p, qsizetype n, qsizetype from) {
  for (qsizetype i = from; i < n; ++i) {
    if (code(p[i]) == '.') return i;
  }
  return -1;
}

template <typename Ch>
std::optional<quint64> ipKeyOf(const Ch* p, qsizetype n) {
  quint64 key = 0;
  // pos: index just after the last dot used, 0 when starting from the front.
  qsizetype pos = 0;
  for (int part = 0; part < 4; ++part) {
    const qsizetype dot = findDot(p, n, pos);
    const qsizetype end = dot < 0 ? n : dot;
    const auto v = readWhole(p + pos, end - pos, -32768, 32767);
    if (!v) return std::nullopt;
    // The offset maps -32768..32767 to 0..65535, so that unsigned keys order the parts as signed
    // numbers; 10 is stored as 32778.
    key = (key << 16) | quint64(quint16(*v + 32768));
    // Without a further dot the next part is read from the front again: "1.2.3" gives 1, 2, 3, 1.
    pos = dot < 0 ? 0 : dot + 1;
  }
  return key;
}

}  // namespace

qint16 CompTime(double boundDate, double boundTime, double logDate, double logTime) {
  const double bound = periodKey(boundDate, boundTime);
  const double log = periodKey(logDate, logTime);
  if (bound > log) return 1;
  if (bound < log) return 2;
  return 0;
}

std::optional<quint64> ipKey(QStringView text) { return ipKeyOf(text.data(), text.size()); }

std::optional<quint64> ipKey(const char* p, int n) { return ipKeyOf(p, qsizetype(n)); }

std::optional<quint64> addressKey(const char* p, int n) {
  // The usual form, plain digits and three dots, in one pass.
  const char* q = p;
  const char* const e = p + n;
  quint64 key = 0;
  int part = 0;
  for (; part < 4; ++part) {
    if (q == e || unsigned(*q - '0') > 9) break;
    unsigned v = unsigned(*q++ - '0');
    while (q != e && unsigned(*q - '0') <= 9 && v <= 32767) v = v * 10 + unsigned(*q++ - '0');
    // The digit loop stops once v passes 32767, so v is at most 327679 and cannot overflow however
    // long the part is.
    if (v > 32767) break;
    key = (key << 16) | quint64(v + 32768);
    if (part < 3) {
      if (q == e || *q != '.') break;
      ++q;
    }
  }
  if (part == 4 && q == e) return key;
  // Blanks or signs around parts: read as CompIP reads them.
  int dots = 0;
  // ipKey would reread a short text from its front and ignore a fifth part; requiring three dots
  // rules out both.
  for (int i = 0; i < n; ++i) dots += p[i] == '.';
  if (dots != 3) return std::nullopt;
  return ipKey(p, n);
}

std::optional<unsigned __int128> ipv6Key(const char* p, int n) {
  while (n > 0 && (*p == ' ' || *p == '\t')) ++p, --n;
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
  const auto a = Ipv6::read(std::string_view(p, size_t(n)));
  if (!a) return std::nullopt;
  return a->value();
}

std::optional<unsigned __int128> ipv6Key(QStringView text) {
  const QByteArray utf8 = text.toUtf8();
  return ipv6Key(utf8.constData(), int(utf8.size()));
}

std::optional<quint64> mappedIpv4Key(unsigned __int128 v6) {
  // A mapped address has 80 zero bits, then 16 one bits, above its IPv4 part.
  if (quint64(v6 >> 64) != 0 || quint32(v6 >> 32) != 0xffffu) return std::nullopt;
  const quint32 v4 = quint32(v6);
  quint64 key = 0;
  for (int part = 3; part >= 0; --part)
    key = key << 16 | quint64(((v4 >> (part * 8)) & 0xff) + 32768);
  return key;
}

qint16 CompIP(const QString& SrcIP, const QString& DesIP) {
  const auto a = ipKey(SrcIP);
  const auto b = ipKey(DesIP);
  if (!a || !b) return -1;
  if (*a > *b) return 1;
  if (*a < *b) return 2;
  return 0;
}

QString typeop(qint16 tp) {
  switch (tp) {
    case 1:
      return QStringLiteral("廉价地址");
    case 2:
      return QStringLiteral("免费地址");
    case 3:
      return QStringLiteral("收费地址");
    default:
      return QString();
  }
}

qint32 TimeToMs(double value) {
  // The sign is dropped after the whole days are cut off, so -1.25 is 06:00, or 21600000 ms.
  double frac = std::fabs(value - std::trunc(value));
  qint64 secs = std::llround(frac * 86400.0);
  // Rounding can reach a full day: 0.999999 is 86399.9 seconds, which rounds to 86400 and becomes
  // midnight.
  if (secs >= 86400) secs = 0;
  return qint32(secs * 1000);
}

std::optional<qint64> ByteValue(QStringView text) {
  // Matches the bare dash alone; with blanks around it, readWhole sees a sign without digits and
  // gives nothing.
  if (text == u"-") return 0;
  return readWhole(text.data(), text.size(), std::numeric_limits<qint64>::min(),
                   std::numeric_limits<qint64>::max());
}

std::optional<qint64> ByteValue(const char* p, int n) {
  if (n == 1 && p[0] == '-') return 0;
  return readWhole(p, qsizetype(n), std::numeric_limits<qint64>::min(),
                   std::numeric_limits<qint64>::max());
}

}  // namespace qiv
