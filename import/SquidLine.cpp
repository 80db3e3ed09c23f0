/*
 * Splits one log line by the configured format, checks its fields and fills a row with them. A
 * syslog prefix comes off first; the first fault found ends the reading and is returned as a short
 * text, null meaning none. The server, the hierarchy and the URL's host go into Fields, for the
 * caller to decide on. A separate check recognizes logs that are unusable as a whole. The row's
 * texts can be views into the line, which must outlive them.
 */
#include "import/SquidLine.h"

#include <algorithm>

#include "import/Ipv4.h"

namespace qiv {

namespace {

// Whole numbers as Squid writes them; 18 digits keep clear of overflow.
bool parseCount(std::string_view s, int64_t* out) {
  if (s.empty() || s.size() > 18) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// The host a request went to: the host of an absolute URL, of CONNECT's
// host:port, or nothing (error:invalid-request, "-", a bare path).
std::string_view hostOfUrl(std::string_view url) {
  std::string_view rest;
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    rest = url.substr(scheme + 3);
    rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  } else {
    const size_t colon = url.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == url.size() ||
        url.find('/') != std::string_view::npos) {
      return {};
    }
    // Only a numeric port marks a CONNECT target, so example.com:443 passes and
    // error:invalid-request does not.
    for (char c : url.substr(colon + 1)) {
      if (c < '0' || c > '9') return {};
    }
    rest = url;
  }
  // An IPv6 address has colons of its own, so the bracketed form is taken before a port is looked
  // for: [::1]:443 gives ::1.
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    return close == std::string_view::npos ? std::string_view() : rest.substr(1, close - 1);
  }
  const size_t colon = rest.rfind(':');
  if (colon != std::string_view::npos) rest = rest.substr(0, colon);
  return rest;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Squid's access_log syslog: puts "Dec 22 05:00:00 host squid[123]: " (or an
// RFC 3339 time instead of the first three fields) before the line.
std::string_view withoutSyslogPrefix(std::string_view line) {
  size_t p = 0;
  const size_t n = line.size();
  if (n > 16 && line[0] >= 'A' && line[0] <= 'Z' && line[1] >= 'a' && line[1] <= 'z' &&
      line[2] >= 'a' && line[2] <= 'z' && line[3] == ' ') {
    static const char* const kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    bool month = false;
    for (int m = 0; m < 12 && !month; ++m)
      month = line.substr(0, 3) == std::string_view(kMonths + 3 * m, 3);
    if (!month) return line;
    p = 4;
    // A day below 10 may be padded with a second blank.
    if (line[p] == ' ') ++p;
    if (!isDigit(line[p])) return line;
    while (p < n && isDigit(line[p])) ++p;
    // Here p is on the blank after the day. In the example above that is 6, the colons of the time
    // are at 9 and 12, and the host starts at 16.
    if (p + 9 >= n || line[p] != ' ' || !isDigit(line[p + 1]) || line[p + 3] != ':' ||
        line[p + 6] != ':' || line[p + 9] != ' ') {
      return line;
    }
    p += 10;
  } else if (n > 20 && isDigit(line[0]) && isDigit(line[3]) && line[4] == '-' && line[7] == '-' &&
             line[10] == 'T') {
    p = line.find(' ');
    if (p == std::string_view::npos) return line;
    ++p;
  } else {
    return line;
  }
  // The host, then the tag that ends with a colon.
  const size_t hostEnd = line.find(' ', p);
  if (hostEnd == std::string_view::npos || hostEnd == p) return line;
  const size_t tagEnd = line.find(' ', hostEnd + 1);
  // Without the colon this is no syslog tag, and the line goes on unchanged.
  if (tagEnd == std::string_view::npos || line[tagEnd - 1] != ':') return line;
  return line.substr(tagEnd + 1);
}

// Squid's common and combined formats:
//   %>a %[ui %[un [%tl] "%rm %ru HTTP/%rv" %>Hs %<st[ "%{Referer}>h" "%{User-Agent}>h"] %Ss:%Sh
const char* billableFormatMissing(std::string_view line) {
  size_t p = 0;
  for (int field = 0; field < 3; ++field) {
    const size_t blank = line.find(' ', p);
    if (blank == std::string_view::npos || blank == p) return nullptr;
    p = blank + 1;
  }
  if (p >= line.size() || line[p] != '[') return nullptr;
  const size_t close = line.find("] \"", p);
  if (close == std::string_view::npos) return nullptr;
  const size_t request = line.find("\" ", close + 3);
  if (request == std::string_view::npos) return nullptr;
  p = request + 2;
  for (int field = 0; field < 2; ++field) {
    const size_t blank = line.find(' ', p);
    if (blank == std::string_view::npos) return "common";
    p = blank + 1;
  }
  // After the status and the size, a quote opens the referer of the combined format; in the common
  // one the result code stands there.
  return p < line.size() && line[p] == '"' ? "combined" : "common";
}

}  // namespace

SquidLine::SquidLine(const SquidImportOptions& options)
    : format_(options.format),
      userFromAddress_(options.userFromAddress),
      clock_(options.utc),
      names_(options.stripRealm, options.userLower) {}

// An empty answer means that neither fault was found; otherwise the text speaks for the whole log,
// not for one line to reject.
QString SquidLine::unreadableLog(std::string_view line, int64_t lineNo) {
  if (const char* format = billableFormatMissing(line)) {
    return QStringLiteral(
               "line %1 is in Squid's %2 format, which logs neither the elapsed time nor "
               "the server address and cannot be billed; nothing more of the file was read. "
               "Log in a format qiv reads, for example with the squid.conf lines "
               "'logformat qiv %ts.%03tu %6tr %>a %Ss/%03>Hs %<st %>st %rm %ru %[un "
               "%Sh/%<a %mt' and 'access_log daemon:/var/log/squid/access.log logformat=qiv'")
        .arg(lineNo)
        .arg(QString::fromLatin1(format));
  }
  if (line.find('\0') != std::string_view::npos) {
    return QStringLiteral(
               "line %1 holds binary data: not a text log, nor one compressed "
               "with gzip, xz, bzip2 or zstd; nothing more of the file was read")
        .arg(lineNo);
  }
  return {};
}

const char* SquidLine::read(std::string_view line, ProxyRow* row, Fields* fields) {
  const SquidFormat& f = format_;
  SquidFormat::Values v{};
  // Lines of the native format begin with the seconds, so this cheap test spares them the prefix
  // search; a start such as 2027- points to an RFC 3339 time.
  if (line.size() > 10 && (!isDigit(line[0]) || line[4] == '-')) {
    line = withoutSyslogPrefix(line);
  }
  if (!f.split(line, &v)) return "does not follow the log format";
  int64_t seconds = 0, millis = 0;
  // A format without %ts leaves this text empty, which fails here; the elapsed time and the reply
  // size are required in the same way. The milliseconds are checked but not stored.
  if (!parseCount(v[SquidFormat::Seconds], &seconds) ||
      (f.has(SquidFormat::Millis) && !parseCount(v[SquidFormat::Millis], &millis))) {
    return "bad time";
  }
  if (!clock_.format(seconds, row->logdate, row->logtime)) return "time out of range";
  // The inserter binds both texts with length -1, so SQLite reads them up to this zero.
  row->logdate[10] = 0;
  row->logtime[8] = 0;
  if (!parseCount(v[SquidFormat::Elapsed], &row->processingTime)) return "bad elapsed time";
  if (row->processingTime > kMaxElapsedMs) return "elapsed time above 31 days";
  if (!parseCount(v[SquidFormat::ReplySize], &row->bytesRecvd)) return "bad byte count";
  // Stays -1 when the format has no request size, and so passes the upper limit below.
  row->bytesSent = -1;
  if (f.has(SquidFormat::RequestSize) &&
      !parseCount(v[SquidFormat::RequestSize], &row->bytesSent)) {
    return "bad byte count";
  }
  if (row->bytesRecvd > kMaxBytes || row->bytesSent > kMaxBytes) return "byte count above 2^50";

  std::string_view client = v[SquidFormat::ClientAddr];
  std::string_view dotted;
  if (client.size() > 7 && client.substr(0, 7) == "::ffff:" && parseIpv4(client, &dotted)) {
    client = dotted;
  }
  std::string_view user = f.has(SquidFormat::User) ? v[SquidFormat::User] : std::string_view("-");
  // The size test keeps a lone quote mark from counting as both ends.
  if (f.quoted(SquidFormat::User) && user.size() >= 2 && user.front() == '"' &&
      user.back() == '"') {
    user = user.substr(1, user.size() - 2);
  }
  user = names_.clean(user, f.percentEncoded(SquidFormat::User));
  if (user.empty()) user = "-";
  if (user == "-" && userFromAddress_ && !client.empty()) user = client;
  row->clientusername = user;

  row->resultCode = v[SquidFormat::Status];
  // A status that is absent, not a number or above 999 leaves -1, stored as Null, and does not
  // reject the line.
  row->httpStatus = -1;
  int64_t status = 0;
  if (f.has(SquidFormat::HttpStatus) && parseCount(v[SquidFormat::HttpStatus], &status) &&
      status <= 999) {
    row->httpStatus = int(status);
  }
  fields->server = v[SquidFormat::ServerAddr];
  fields->hierarchy = v[SquidFormat::Hierarchy];
  fields->urlHost = hostOfUrl(v[SquidFormat::Url]);
  return nullptr;
}

}  // namespace qiv
