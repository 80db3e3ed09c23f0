#include "import/SquidImporter.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QStringDecoder>
#include <QVariant>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "import/Checkpointer.h"
#include "import/ImportState.h"
#include "import/Ipv4.h"
#include "import/LogReader.h"
#include "import/ProxyInserter.h"
#include "import/RotatedLog.h"
#include "net/Address.h"
#include "store/Codepage.h"
#include "store/DbError.h"
#include "store/ImportLock.h"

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

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void putEscape(unsigned char c, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('%');
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 15]);
}

// Length of the valid UTF-8 sequence at s[i] (0 when it is not one).
size_t utf8Length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n;
}

bool needsCare(unsigned char c) { return c < 0x20 || c >= 0x7F || c == '%'; }

// Raw bytes of a user name as they may be stored and printed: control
// characters and bytes that are not UTF-8 become %XX escapes, so that a name
// can never break a line of the bill.
void escapeUnsafe(std::string_view s, std::string* out) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      putEscape(c, out);
      ++i;
    } else if (c < 0x80) {
      out->push_back(char(c));
      ++i;
    } else if (const size_t n = utf8Length(s, i)) {
      out->append(s.substr(i, n));
      i += n;
    } else {
      putEscape(c, out);
      ++i;
    }
  }
}

// The member's name that Squid's %XX escapes stand for: the bytes as UTF-8,
// else as GB18030 (what a Chinese Windows domain sends). Nothing when they
// are neither, or the name would hold a control character or a blank, which
// no member's name does and which could break the bill's lines.
std::optional<std::string> decodedName(std::string_view in) {
  std::string bytes;
  bytes.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    int hi, lo;
    if (in[i] == '%' && i + 2 < in.size() && (hi = hexValue(in[i + 1])) >= 0 &&
        (lo = hexValue(in[i + 2])) >= 0) {
      bytes.push_back(char(hi * 16 + lo));
      i += 2;
    } else {
      bytes.push_back(in[i]);
    }
  }
  QString text;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  text = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  if (utf8.hasError()) {
    const auto gb = fromCp936(QByteArray(bytes.data(), qsizetype(bytes.size())));
    if (!gb) return std::nullopt;
    text = *gb;
  }
  for (const QChar c : text) {
    // Format characters (a byte order mark, a direction override) count as
    // control characters: they change how the bill reads without showing.
    if (c.isSpace() || c.category() == QChar::Other_Control ||
        c.category() == QChar::Other_Format) {
      return std::nullopt;
    }
  }
  return text.toStdString();
}

// A user name as it may be stored and printed: decoded when the field is
// %-encoded and the name it stands for is a plain one, else as logged, with
// any raw unsafe byte escaped.
void cleanName(std::string_view in, bool decode, std::string* out) {
  out->clear();
  if (decode && in.find('%') != std::string_view::npos) {
    if (std::optional<std::string> name = decodedName(in)) {
      *out = std::move(*name);
      return;
    }
  }
  escapeUnsafe(in, out);
}

// CORP\alice and alice@CORP.EXAMPLE are alice.
std::string_view withoutRealm(std::string_view user) {
  const size_t slash = user.rfind('\\');
  if (slash != std::string_view::npos && slash + 1 < user.size()) user.remove_prefix(slash + 1);
  const size_t at = user.rfind('@');
  if (at != std::string_view::npos && at > 0) user = user.substr(0, at);
  return user;
}

// Lower case, letters beyond ASCII too; the %XX escapes of a name kept as
// logged keep their digits.
void toLower(std::string* s) {
  bool ascii = true;
  for (size_t i = 0; i < s->size(); ++i) {
    char& c = (*s)[i];
    if (c == '%' && i + 2 < s->size()) {
      i += 2;
    } else if (c >= 'A' && c <= 'Z') {
      c = char(c - 'A' + 'a');
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
    }
  }
  if (!ascii) {
    QString text = QString::fromUtf8(s->data(), qsizetype(s->size()));
    QString lower;
    lower.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        lower += text.mid(i, 3);
        i += 2;
      } else {
        lower += text[i].toLower();
      }
    }
    *s = lower.toStdString();
  }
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
    for (char c : url.substr(colon + 1)) {
      if (c < '0' || c > '9') return {};
    }
    rest = url;
  }
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    return close == std::string_view::npos ? std::string_view() : rest.substr(1, close - 1);
  }
  const size_t colon = rest.rfind(':');
  if (colon != std::string_view::npos) rest = rest.substr(0, colon);
  return rest;
}

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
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
    if (line[p] == ' ') ++p;
    if (!isDigit(line[p])) return line;
    while (p < n && isDigit(line[p])) ++p;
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
  return p < line.size() && line[p] == '"' ? "combined" : "common";
}

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Log lines come from outside: keep control characters out of the terminal.
QString printable(std::string_view line) {
  constexpr size_t kMax = 120;
  QString s = QString::fromUtf8(line.data(), qsizetype(std::min(line.size(), kMax)));
  for (QChar& c : s) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QChar('?');
  }
  if (line.size() > kMax) s += QStringLiteral("...");
  return s;
}

QString nowText() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate); }

// Bounds of one batch, which keep the memory flat whatever the log's length:
// at most four batches exist at a time (one written, two waiting, one read).
constexpr int kMaxBatchLines = 65536;
constexpr size_t kMaxBatchBytes = 8u << 20;

// The pause after each batch's commit.
constexpr int kPauseMs = 4;

// The write-ahead log's length (pages) at which its pages are copied into
// the database file: SQLite's automatic checkpoint, and the longest the
// log grows while the checkpoint runs beside the import.
constexpr int kWalFrames = Checkpointer::kMostFrames;

// The import connection's page cache while it imports: a batch at its
// largest dirties about 11 MiB of pages.
constexpr int kCacheKiB = 16384;

// Sets a connection's page cache size and gives it back its own afterwards.
class CacheSize {
 public:
  CacheSize(Database& db, int kib) : db_(db) {
    Statement st = db_.prepare(QStringLiteral("PRAGMA cache_size"));
    if (st.step()) before_ = st.int64(0);
    db_.exec(QStringLiteral("PRAGMA cache_size = %1").arg(-kib));
  }
  ~CacheSize() {
    try {
      db_.exec(QStringLiteral("PRAGMA cache_size = %1").arg(before_));
    } catch (const DbError&) {
      // The connection is going away with the error that ended the run.
    }
  }
  CacheSize(const CacheSize&) = delete;
  CacheSize& operator=(const CacheSize&) = delete;

 private:
  Database& db_;
  qint64 before_ = -2000;
};

// A rejected line is kept up to this many bytes.
constexpr size_t kKeptText = 64 * 1024;

}  // namespace

QString SquidFileResult::summary() const {
  QString s = path + QStringLiteral(": ");
  if (!notYetRotated.isEmpty()) {
    return s +
           QStringLiteral("not there yet (%1 has not been rotated), skipped").arg(notYetRotated);
  }
  if (!importedAs.isEmpty()) {
    s += QStringLiteral(
             "the log imported before as %1 (the same first line), read on after line %2: ")
             .arg(importedAs)
             .arg(linesBefore);
  }
  if (!wrongFormat.isEmpty()) return s + wrongFormat;
  if (!error.isEmpty()) {
    s += QStringLiteral("could not be read: ") + error;
    if (linesRead == 0) return s;
    s += QStringLiteral("; before that: ");
  }
  s += QStringLiteral("%1 lines read, %2 rows added").arg(linesRead).arg(rowsAdded);
  if (denied) s += QStringLiteral(" (%1 denied, not charged)").arg(denied);
  s += QStringLiteral(", %1 skipped").arg(skipped());
  QStringList reasons;
  if (noServerAddress) reasons << QStringLiteral("%1 no server address").arg(noServerAddress);
  if (cacheHits) reasons << QStringLiteral("%1 cache hits").arg(cacheHits);
  if (parentSkipped) reasons << QStringLiteral("%1 through a parent proxy").arg(parentSkipped);
  if (notAddress) reasons << QStringLiteral("%1 server not an IP address").arg(notAddress);
  if (!reasons.isEmpty()) s += QStringLiteral(" (") + reasons.join(QStringLiteral(", ")) + ')';
  if (rejected) {
    QStringList why;
    for (const auto& [reason, n] : rejectedWhy) why << QStringLiteral("%1 %2").arg(n).arg(reason);
    s += QStringLiteral(", %1 rejected (%2)").arg(rejected).arg(why.join(QStringLiteral(", ")));
  }
  if (parent && !parentSkipped) s += QStringLiteral(", %1 through a parent proxy").arg(parent);
  if (partialLine) s += QStringLiteral("; unterminated last line left for the next run");
  if (shorter) s += QStringLiteral("; shorter than the part imported before, nothing read");
  return s;
}

QString RetryResult::summary() const {
  return QStringLiteral("rejected lines: %1 retried, %2 rows added, %3 skipped, %4 still rejected")
      .arg(retried)
      .arg(rowsAdded)
      .arg(skipped)
      .arg(stillRejected);
}

// The lines of one stretch of a log, parsed, with the position after them.
struct SquidImporter::Batch {
  struct Row {
    char logdate[11];  // terminated, as in ProxyRow
    char logtime[9];
    uint32_t user, userLen, ip, ipLen, host, hostLen, code, codeLen;
    int64_t elapsed, sent, recvd;
    int status;
    bool denied;
  };
  struct Rejected {
    int64_t line;
    const char* why;
    uint32_t text, textLen;
  };
  std::string arena;
  std::vector<Row> rows;
  std::vector<Rejected> rejected;
  int64_t firstLine = 0;  // number of the batch's first line
  int64_t endOffset = 0;  // after the batch's last line
  int64_t endLines = 0;   // number of its last line
  int64_t linesRead = 0;
  int64_t noServerAddress = 0, cacheHits = 0, parent = 0, parentSkipped = 0, notAddress = 0;
  std::string parentExample;
  bool last = false;
  bool partial = false;
  QString error;
  QString wrongFormat;

  uint32_t keep(std::string_view text) {
    const uint32_t at = uint32_t(arena.size());
    arena.append(text);
    return at;
  }
  std::string_view text(uint32_t at, uint32_t len) const {
    return std::string_view(arena.data() + at, len);
  }
};

SquidImporter::SquidImporter(Database& db, SquidImportOptions options, Warn warn)
    : db_(db),
      options_(std::move(options)),
      warn_(std::move(warn)),
      clock_(options_.utc),
      noServerAddress_(options_.noServerAddress.toStdString()),
      cacheHitAddress_(options_.cacheHitAddress.toStdString()),
      parentAddress_(options_.parentAddress.toStdString()) {}

SquidImporter::~SquidImporter() = default;

bool SquidImporter::isDenied(std::string_view code, int httpStatus, int64_t bytesRecvd) {
  if (contains(code, "DENIED")) return true;
  if (contains(code, "ABORTED") && bytesRecvd == 0) return true;
  // NONE: Squid answered without a server, with an error page of its own or
  // nothing at all.
  if (code.substr(0, 4) == "NONE" && (httpStatus == 0 || httpStatus >= 400)) return true;
  return false;
}

QString SquidImporter::unreadableLog(std::string_view line, int64_t lineNo) {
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

SquidImporter::Outcome SquidImporter::convert(std::string_view line, ProxyRow* row,
                                              const char** why) {
  const SquidFormat& f = options_.format;
  SquidFormat::Values v{};
  *why = nullptr;
  parent_.clear();
  auto malformed = [&](const char* reason) {
    *why = reason;
    return Outcome::Malformed;
  };
  if (line.size() > 10 && (!isDigit(line[0]) || line[4] == '-')) {
    line = withoutSyslogPrefix(line);
  }
  if (!f.split(line, &v)) return malformed("does not follow the log format");
  int64_t seconds = 0, millis = 0;
  if (!parseCount(v[SquidFormat::Seconds], &seconds) ||
      (f.has(SquidFormat::Millis) && !parseCount(v[SquidFormat::Millis], &millis))) {
    return malformed("bad time");
  }
  if (!clock_.format(seconds, row->logdate, row->logtime)) return malformed("time out of range");
  row->logdate[10] = 0;
  row->logtime[8] = 0;
  if (!parseCount(v[SquidFormat::Elapsed], &row->processingTime)) {
    return malformed("bad elapsed time");
  }
  if (row->processingTime > kMaxElapsedMs) return malformed("elapsed time above 31 days");
  if (!parseCount(v[SquidFormat::ReplySize], &row->bytesRecvd)) return malformed("bad byte count");
  row->bytesSent = -1;
  if (f.has(SquidFormat::RequestSize) &&
      !parseCount(v[SquidFormat::RequestSize], &row->bytesSent)) {
    return malformed("bad byte count");
  }
  if (row->bytesRecvd > kMaxBytes || row->bytesSent > kMaxBytes) {
    return malformed("byte count above 2^50");
  }

  std::string_view client = v[SquidFormat::ClientAddr];
  std::string_view dotted;
  if (client.size() > 7 && client.substr(0, 7) == "::ffff:" && parseIpv4(client, &dotted)) {
    client = dotted;
  }
  std::string_view user = f.has(SquidFormat::User) ? v[SquidFormat::User] : std::string_view("-");
  if (f.quoted(SquidFormat::User) && user.size() >= 2 && user.front() == '"' &&
      user.back() == '"') {
    user = user.substr(1, user.size() - 2);
  }
  const bool encoded = f.percentEncoded(SquidFormat::User);
  if (std::any_of(user.begin(), user.end(),
                  [](char c) { return needsCare(static_cast<unsigned char>(c)); }) ||
      options_.stripRealm || options_.userLower) {
    if (encoded && user.find('%') != std::string_view::npos) {
      // Few names, many lines: each name is decoded once.
      auto known = names_.find(user);
      if (known == names_.end()) {
        if (names_.size() >= kKnownNames) names_.clear();
        std::string clean;
        cleanName(user, encoded, &clean);
        known = names_.emplace(std::string(user), std::move(clean)).first;
      }
      user_ = known->second;
    } else {
      cleanName(user, encoded, &user_);
    }
    if (options_.stripRealm) {
      const std::string_view bare = withoutRealm(user_);
      if (bare.size() != user_.size() || bare.data() != user_.data()) {
        user_ = std::string(bare);
      }
    }
    if (options_.userLower) toLower(&user_);
    user = user_;
  }
  if (user.empty()) user = "-";
  if (user == "-" && options_.userFromAddress && !client.empty()) user = client;
  row->clientusername = user;

  const std::string_view code = v[SquidFormat::Status];
  row->resultCode = code;
  row->httpStatus = -1;
  int64_t status = 0;
  if (f.has(SquidFormat::HttpStatus) && parseCount(v[SquidFormat::HttpStatus], &status) &&
      status <= 999) {
    row->httpStatus = int(status);
  }
  row->denied = isDenied(code, row->httpStatus, row->bytesRecvd);

  const std::string_view server = v[SquidFormat::ServerAddr];
  const std::string_view hierarchy = v[SquidFormat::Hierarchy];
  const bool throughParent =
      contains(hierarchy, "PARENT") || contains(hierarchy, "SIBLING") || hierarchy == "CARP";
  if (server.empty() || server == "-") {
    // A denied request reached no server; it is kept for the traffic
    // reports and never charged.
    if (row->denied) {
      row->destHostIp = {};
    } else if (contains(code, "HIT") && options_.cacheHits != SquidImportOptions::Choice::Default) {
      if (options_.cacheHits == SquidImportOptions::Choice::Skip) return Outcome::CacheHit;
      row->destHostIp = cacheHitAddress_;
    } else if (noServerAddress_.empty()) {
      return contains(code, "HIT") ? Outcome::CacheHit : Outcome::NoServerAddress;
    } else {
      row->destHostIp = noServerAddress_;
    }
  } else {
    if (throughParent) {
      parent_.assign(hierarchy).append("/").append(server);
      if (!row->denied && options_.parentAs == SquidImportOptions::Choice::Skip) {
        return Outcome::ParentSkipped;
      }
    }
    if (throughParent && options_.parentAs == SquidImportOptions::Choice::Address) {
      row->destHostIp = parentAddress_;
    } else if (!parseIpv4(server, &row->destHostIp)) {
      // IPv6, stored in its canonical text.
      const auto v6 = Ipv6::read(server);
      if (!v6) return Outcome::NotAddress;
      server_ = v6->text();
      row->destHostIp = server_;
    }
  }

  std::string_view host = hostOfUrl(v[SquidFormat::Url]);
  if (host.empty()) host = row->destHostIp;
  if (std::any_of(host.begin(), host.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    host_.assign(host);
    for (char& c : host_) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    host = host_;
  }
  row->destHost = host;
  return Outcome::Row;
}

// Parses a log in a thread of its own while the batches before are written:
// at most two batches wait, so memory stays flat whatever the log's length.
class SquidImporter::Pipeline {
 public:
  // The reader stands at `offset` (after line `lineNo`), and has given
  // `first` when `have`.
  Pipeline(SquidImporter& importer, LogReader& in, std::string_view first, bool have,
           int64_t lineNo, int64_t offset)
      : importer_(importer), in_(in) {
    thread_ =
        std::thread([this, first, have, lineNo, offset] { parse(first, have, lineNo, offset); });
  }
  ~Pipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  std::unique_ptr<Batch> next() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !queue_.empty(); });
    std::unique_ptr<Batch> b = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return b;
  }

 private:
  bool push(std::unique_ptr<Batch> b) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || queue_.size() < 2; });
    if (stop_) return false;
    queue_.push_back(std::move(b));
    changed_.notify_all();
    return true;
  }

  void parse(std::string_view line, bool have, int64_t lineNo, int64_t offset) {
    while (true) {
      auto b = std::make_unique<Batch>();
      b->firstLine = lineNo + 1;
      b->endLines = lineNo;
      b->endOffset = offset;
      const int limit = importer_.batchLines_.load();
      ProxyRow row;
      while (have) {
        const int64_t before = b->endOffset;
        ++lineNo;
        const char* why = nullptr;
        const Outcome o = in_.overlong() ? Outcome::Malformed : importer_.convert(line, &row, &why);
        if (o == Outcome::Malformed && !in_.overlong()) {
          b->wrongFormat = SquidImporter::unreadableLog(line, lineNo);
          if (!b->wrongFormat.isEmpty()) {
            b->endOffset = before;
            b->last = true;
            push(std::move(b));
            return;
          }
        }
        ++b->linesRead;
        switch (o) {
          case Outcome::Row: {
            Batch::Row r;
            std::memcpy(r.logdate, row.logdate, sizeof r.logdate);
            std::memcpy(r.logtime, row.logtime, sizeof r.logtime);
            r.userLen = uint32_t(row.clientusername.size());
            r.user = b->keep(row.clientusername);
            r.ipLen = uint32_t(row.destHostIp.size());
            r.ip = b->keep(row.destHostIp);
            r.hostLen = uint32_t(row.destHost.size());
            r.host = b->keep(row.destHost);
            r.codeLen = uint32_t(row.resultCode.size());
            r.code = b->keep(row.resultCode);
            r.elapsed = row.processingTime;
            r.sent = row.bytesSent;
            r.recvd = row.bytesRecvd;
            r.status = row.httpStatus;
            r.denied = row.denied;
            b->rows.push_back(r);
            break;
          }
          case Outcome::Malformed: {
            const std::string_view kept = line.substr(0, kKeptText);
            Batch::Rejected x;
            x.line = lineNo;
            x.why = why ? why : "line too long";
            x.textLen = uint32_t(kept.size());
            x.text = b->keep(kept);
            b->rejected.push_back(x);
            break;
          }
          case Outcome::NoServerAddress:
            ++b->noServerAddress;
            break;
          case Outcome::CacheHit:
            ++b->cacheHits;
            break;
          case Outcome::ParentSkipped:
            ++b->parentSkipped;
            break;
          case Outcome::NotAddress:
            ++b->notAddress;
            break;
        }
        if (!importer_.lastParent().empty()) {
          if (b->parent++ == 0) b->parentExample = std::string(importer_.lastParent());
        }
        b->endOffset = in_.position();
        b->endLines = lineNo;
        have = in_.next(&line);
        if (b->linesRead >= limit || b->arena.size() > kMaxBatchBytes) break;
      }
      if (!have) {
        b->last = true;
        if (in_.failed()) {
          b->error = in_.error();
        } else {
          b->partial = in_.partial();
        }
      }
      offset = b->endOffset;
      const bool last = b->last;
      if (!push(std::move(b)) || last) return;
    }
  }

  SquidImporter& importer_;
  LogReader& in_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> queue_;
  bool stop_ = false;
};

std::vector<SquidFileResult> SquidImporter::run(const QStringList& paths) {
  std::vector<SquidFileResult> results;
  // For the whole run: a bill or a report waits for its end.
  const ImportLock importing(db_.path(), ImportLock::Kind::Import);
  // Many short transactions: each commit need not wait for the disk. A
  // commit lost to a power cut takes its position with it, so the lines are
  // read again and nothing is lost or doubled.
  db_.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
  db_.exec(QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(kWalFrames));
  // A batch's pages stay in memory until its commit writes them: with
  // SQLite's 2 MiB the cache would be written out page by page meanwhile.
  const CacheSize cache(db_, kCacheKiB);
  inserter_ = std::make_unique<ProxyInserter>(db_);
  // The log's pages go into the database file in a thread of their own
  // while the next batches are parsed and written.
  const Checkpointer copies(db_.handle(), kWalFrames);
  for (const QString& path : paths) {
    SquidFileResult r;
    r.path = path;
    importFile(path, r);
    if (r.parent && options_.parentAs == SquidImportOptions::Choice::Keep && !parentWarned_ &&
        warn_) {
      parentWarned_ = true;
      warn_(QStringLiteral(
                "%1: %2 lines went through a parent proxy (%3): they are charged at the parent's "
                "address, not the destination's; choose with --parent-as skip|ADDR|keep")
                .arg(path)
                .arg(r.parent)
                .arg(r.parentExample));
    }
    results.push_back(r);
  }
  return results;
}

void SquidImporter::importFile(const QString& path, SquidFileResult& r) {
  LogReader in;
  if (!in.open(path)) {
    if (!RotatedLog::notYetRotated(path, &r.notYetRotated)) r.error = in.error();
    return;
  }
  std::string_view line;
  // A log emptied with `echo > access.log` starts with a blank line, and so
  // does the next one: blank lines go into the key with the first line after
  // them.
  std::string blanks;
  bool found;
  while ((found = in.next(&line)) && isBlank(line)) blanks.append(line).push_back('\n');
  if (!found) {
    // Nothing complete yet: no first line to know the log by.
    r.error = in.error();
    r.partialLine = in.partial();
    return;
  }
  if (!blanks.empty()) blanks.append(line);
  const QString key = ImportState::keyOf(blanks.empty() ? line : std::string_view(blanks));
  ImportState::Mark mark = ImportState::find(db_, key);
  if (mark.lines > 0 && ImportState::otherPath(path, mark.path)) {
    // A log renamed by its rotation, or a copy of one: read on where the
    // other path ended, and say so, since a copy gives nothing new.
    r.importedAs = mark.path;
    r.linesBefore = mark.lines;
    Transaction tx(db_);
    ImportState::rename(db_, key, path);
    tx.commit();
  }
  bool have = true;
  if (mark.offset > 0 || !blanks.empty()) {
    if (!in.seek(mark.offset)) {
      r.error = in.error();
      r.shorter = r.error.isEmpty();
      return;
    }
    have = in.next(&line);
  }

  Pipeline pipeline(*this, in, line, have, mark.lines, mark.offset);
  int reported = 0;
  const int64_t device = in.device(), inode = in.inode();
  while (true) {
    std::unique_ptr<Batch> b = pipeline.next();
    for (const Batch::Rejected& x : b->rejected) {
      if (reported++ < kReportedPerFile && warn_) {
        warn_(QStringLiteral("%1:%2: %3: %4")
                  .arg(path, QString::number(x.line), QString::fromUtf8(x.why),
                       printable(b->text(x.text, x.textLen))));
      }
    }
    r.linesRead += b->linesRead;
    if (!b->error.isEmpty()) {
      // The lines of this batch may be damaged data: none of them is kept.
      r.error = b->error;
      r.linesRead -= b->linesRead;
      return;
    }
    // Nothing read (a log without new lines, or in a format that cannot be
    // billed): nothing to write, and no lock taken.
    if (b->linesRead > 0) writeBatch(key, path, device, inode, *b, r);
    r.noServerAddress += b->noServerAddress;
    r.cacheHits += b->cacheHits;
    r.parentSkipped += b->parentSkipped;
    r.notAddress += b->notAddress;
    if (b->parent && r.parent == 0) r.parentExample = QString::fromStdString(b->parentExample);
    r.parent += b->parent;
    if (!b->wrongFormat.isEmpty()) r.wrongFormat = b->wrongFormat;
    if (b->last) {
      r.partialLine = b->partial;
      return;
    }
  }
}

qint64 SquidImporter::nextRowid(bool set) {
  Statement top =
      db_.prepare(QStringLiteral("SELECT coalesce((SELECT max(rowid) FROM proxy), 0),"
                                 " coalesce((SELECT max(LastRowid) FROM importrows), 0)"));
  top.step();
  const qint64 proxyTop = top.int64(0), recorded = top.int64(1);
  // SQLite gives max(rowid) + 1 by itself, and faster than a rowid that is
  // bound, which it must look up first.
  if (set) inserter_->setNextRowid(recorded > proxyTop ? recorded + 1 : 0);
  return std::max(proxyTop, recorded) + 1;
}

void SquidImporter::writeBatch(const QString& key, const QString& path, int64_t device,
                               int64_t inode, Batch& b, SquidFileResult& r) {
  const auto started = std::chrono::steady_clock::now();
  Transaction tx(db_);
  qint64 firstRowid = 0, lastRowid = 0;
  if (!b.rows.empty()) {
    // Rowids are never given twice, even after the newest rows were deleted,
    // so that the rows recorded for a log stay its own.
    const qint64 next = nextRowid(true);
    ProxyRow row;
    for (const Batch::Row& x : b.rows) {
      std::memcpy(row.logdate, x.logdate, sizeof row.logdate);
      std::memcpy(row.logtime, x.logtime, sizeof row.logtime);
      row.clientusername = b.text(x.user, x.userLen);
      row.destHostIp = b.text(x.ip, x.ipLen);
      row.destHost = b.text(x.host, x.hostLen);
      row.resultCode = b.text(x.code, x.codeLen);
      row.processingTime = x.elapsed;
      row.bytesSent = x.sent;
      row.bytesRecvd = x.recvd;
      row.httpStatus = x.status;
      row.denied = x.denied;
      inserter_->insert(row);
      if (x.denied) ++r.denied;
    }
    inserter_->flush();
    firstRowid = next;
    lastRowid = next + qint64(b.rows.size()) - 1;
  }
  if (!b.rejected.empty()) {
    Statement keep =
        db_.prepare(QStringLiteral("INSERT INTO rejected (Path, LogKey, Line, Reason, Text, Added)"
                                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    const QString added = nowText();
    for (const Batch::Rejected& x : b.rejected) {
      keep.bindText(1, path).bindText(2, key).bindInt64(3, x.line);
      keep.bindText(4, QString::fromUtf8(x.why));
      keep.bind(5, QByteArray(b.arena.data() + x.text, qsizetype(x.textLen)));
      keep.bindText(6, added);
      keep.run();
      keep.reset();
      ++r.rejected;
      ++r.rejectedWhy[QString::fromUtf8(x.why)];
    }
  }
  ImportState::save(db_, key, path, device, inode, {b.endOffset, b.endLines, path});
  if (b.endLines >= b.firstLine) {
    Statement rec = db_.prepare(QStringLiteral(
        "INSERT INTO importrows (LogKey, FirstLine, LastLine, FirstRowid, LastRowid, Rows,"
        " Elapsed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    rec.bindText(1, key).bindInt64(2, b.firstLine).bindInt64(3, b.endLines);
    if (firstRowid) {
      qint64 elapsed = 0;
      for (const Batch::Row& x : b.rows) elapsed += x.elapsed;
      rec.bindInt64(4, firstRowid).bindInt64(5, lastRowid);
      rec.bindInt64(6, qint64(b.rows.size())).bindInt64(7, elapsed);
    } else {
      rec.bind(4, QVariant()).bind(5, QVariant()).bindInt64(6, 0).bindInt64(7, 0);
    }
    rec.run();
  }
  tx.commit();
  r.rowsAdded += qint64(b.rows.size());
  // A moment without the lock, in which a billing run or a window that
  // waits for it gets it (they ask every millisecond).
  std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));

  // The next batch as long as this one's lock time allows.
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  if (b.linesRead >= batchLines_.load() / 2 && took > 0) {
    const double want = double(b.linesRead) * options_.batchSeconds / took;
    const int next =
        int(std::clamp(0.5 * batchLines_.load() + 0.5 * want, 256.0, double(kMaxBatchLines)));
    batchLines_.store(next);
  }
}

bool SquidImporter::forget(const QString& path, QString* why) {
  const ImportLock importing(db_.path(), ImportLock::Kind::Import);
  LogReader in;
  if (!in.open(path)) {
    *why = in.error();
    return false;
  }
  std::string_view line;
  std::string blanks;
  bool found;
  while ((found = in.next(&line)) && isBlank(line)) blanks.append(line).push_back('\n');
  if (!found) return true;  // nothing to know the log by: nothing was imported of it
  if (!blanks.empty()) blanks.append(line);
  const QString key = ImportState::keyOf(blanks.empty() ? line : std::string_view(blanks));
  const ImportState::Mark mark = ImportState::find(db_, key);
  if (mark.lines == 0 && mark.offset == 0) return true;

  // Lines that no recorded batch covers were imported before rows were
  // recorded per batch. They can be read again only when no such older row
  // lies in their days: then none of them became a row.
  std::vector<std::pair<qint64, qint64>> gaps;
  {
    Statement st = db_.prepare(QStringLiteral(
        "SELECT FirstLine, LastLine FROM importrows WHERE LogKey = ?1 ORDER BY FirstLine"));
    st.bindText(1, key);
    qint64 covered = 0;
    while (st.step()) {
      if (st.int64(0) > covered + 1) gaps.push_back({covered + 1, st.int64(0) - 1});
      covered = std::max(covered, st.int64(1));
    }
    if (covered < mark.lines) gaps.push_back({covered + 1, mark.lines});
  }
  if (!gaps.empty()) {
    QString first, last;
    qint64 lineNo = 0;
    size_t g = 0;
    LogReader again;
    again.open(path);
    std::string_view l;
    ProxyRow row;
    while (g < gaps.size() && again.next(&l)) {
      ++lineNo;
      while (g < gaps.size() && lineNo > gaps[g].second) ++g;
      if (g == gaps.size() || lineNo < gaps[g].first) continue;
      const char* w = nullptr;
      if (convert(l, &row, &w) != Outcome::Row) continue;
      const QString day = QString::fromLatin1(row.logdate, 10);
      if (first.isEmpty() || day < first) first = day;
      if (last.isEmpty() || day > last) last = day;
    }
    if (!first.isEmpty()) {
      Statement older = db_.prepare(
          QStringLiteral("SELECT count(*) FROM proxy WHERE Denied IS NULL"
                         " AND logdate BETWEEN date(?1, '-1 day') AND date(?2, '+1 day')"));
      older.bindText(1, first).bindText(2, last);
      older.step();
      if (older.int64(0) > 0) {
        *why = QStringLiteral(
                   "lines of it were imported by an older qiv, which did not record their rows, "
                   "and %1 such rows lie between %2 and %3: reading it again could add them "
                   "twice. Nothing was changed")
                   .arg(older.int64(0))
                   .arg(first, last);
        return false;
      }
    }
  }

  // The recorded stretches must still hold just the rows they were given:
  // VACUUM may renumber the rows, and rows may have been deleted since.
  {
    Statement st = db_.prepare(QStringLiteral(
        "SELECT r.FirstLine, r.LastLine, r.Rows, r.Elapsed,"
        " (SELECT count(*) FROM proxy WHERE rowid BETWEEN r.FirstRowid AND r.LastRowid"
        "  AND Denied IS NOT NULL),"
        " (SELECT total(Processingtime) FROM proxy WHERE rowid BETWEEN r.FirstRowid AND"
        "  r.LastRowid AND Denied IS NOT NULL)"
        " FROM importrows r WHERE r.LogKey = ?1 AND r.FirstRowid IS NOT NULL"
        " AND r.Rows IS NOT NULL"));
    st.bindText(1, key);
    while (st.step()) {
      if (st.int64(4) != st.int64(2) || qint64(st.real(5)) != st.int64(3)) {
        *why = QStringLiteral(
                   "the rows that lines %1 to %2 gave have changed since (deleted, edited or "
                   "renumbered by VACUUM): they could not be told from other rows. Nothing was "
                   "changed")
                   .arg(st.int64(0))
                   .arg(st.int64(1));
        return false;
      }
    }
  }

  // The recorded rows go batch by batch, each in a transaction of its own
  // with its record; the position goes last, so that a run killed meanwhile
  // is taken up by the next --rescan.
  while (true) {
    Transaction tx(db_);
    Statement st = db_.prepare(
        QStringLiteral("SELECT rowid, FirstRowid, LastRowid FROM importrows WHERE LogKey = ?1"
                       " AND FirstRowid IS NOT NULL LIMIT 1"));
    st.bindText(1, key);
    if (!st.step()) break;
    const qint64 id = st.int64(0), from = st.int64(1), to = st.int64(2);
    st.reset();
    Statement del = db_.prepare(
        QStringLiteral("DELETE FROM proxy WHERE rowid BETWEEN ?1 AND ?2 AND Denied IS NOT NULL"));
    del.bindInt64(1, from).bindInt64(2, to);
    del.run();
    Statement done = db_.prepare(QStringLiteral("DELETE FROM importrows WHERE rowid = ?1"));
    done.bindInt64(1, id);
    done.run();
    tx.commit();
  }
  Transaction tx(db_);
  for (const char* sql :
       {"DELETE FROM rejected WHERE LogKey = ?1", "DELETE FROM importrows WHERE LogKey = ?1",
        "DELETE FROM importstate WHERE FirstLineHash = ?1"}) {
    Statement st = db_.prepare(QString::fromLatin1(sql));
    st.bindText(1, key);
    st.run();
  }
  tx.commit();
  return true;
}

RetryResult SquidImporter::retryRejected() {
  const ImportLock importing(db_.path(), ImportLock::Kind::Import);
  RetryResult result;
  if (!inserter_) inserter_ = std::make_unique<ProxyInserter>(db_);
  qint64 after = 0;
  constexpr int kChunk = 2000;
  while (true) {
    struct Kept {
      qint64 id;
      QString key;
      qint64 line;
      QByteArray text;
    };
    std::vector<Kept> kept;
    {
      Statement st = db_.prepare(QStringLiteral(
          "SELECT ID, LogKey, Line, Text FROM rejected WHERE ID > ?1 ORDER BY ID LIMIT ?2"));
      st.bindInt64(1, after).bindInt64(2, kChunk);
      while (st.step()) {
        kept.push_back({st.int64(0), st.text(1), st.int64(2), st.value(3).toByteArray()});
      }
    }
    if (kept.empty()) break;
    after = kept.back().id;
    // A log's rows get consecutive rowids, recorded as one stretch.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Kept& a, const Kept& b) { return a.key < b.key; });
    Transaction tx(db_);
    qint64 next = nextRowid(true);
    Statement drop = db_.prepare(QStringLiteral("DELETE FROM rejected WHERE ID = ?1"));
    Statement reason = db_.prepare(QStringLiteral("UPDATE rejected SET Reason = ?2 WHERE ID = ?1"));
    Statement rec = db_.prepare(QStringLiteral(
        "INSERT INTO importrows (LogKey, FirstLine, LastLine, FirstRowid, LastRowid, Rows,"
        " Elapsed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    size_t i = 0;
    while (i < kept.size()) {
      const QString key = kept[i].key;
      const qint64 groupFirst = next;
      qint64 firstLine = kept[i].line, lastLine = kept[i].line;
      qint64 elapsed = 0;
      for (; i < kept.size() && kept[i].key == key; ++i) {
        const Kept& k = kept[i];
        ++result.retried;
        ProxyRow row;
        const char* why = nullptr;
        const Outcome o =
            convert(std::string_view(k.text.constData(), size_t(k.text.size())), &row, &why);
        if (o == Outcome::Malformed) {
          ++result.stillRejected;
          reason.bindInt64(1, k.id).bindText(2, QString::fromUtf8(why));
          reason.run();
          reason.reset();
          continue;
        }
        if (o == Outcome::Row) {
          // The row's texts may point into the importer's buffers: it goes
          // to the database before the next line is converted.
          inserter_->insert(row);
          inserter_->flush();
          ++next;
          elapsed += row.processingTime;
          ++result.rowsAdded;
          firstLine = std::min(firstLine, k.line);
          lastLine = std::max(lastLine, k.line);
        } else {
          ++result.skipped;
        }
        drop.bindInt64(1, k.id);
        drop.run();
        drop.reset();
      }
      if (next > groupFirst) {
        rec.bindText(1, key).bindInt64(2, firstLine).bindInt64(3, lastLine);
        rec.bindInt64(4, groupFirst).bindInt64(5, next - 1);
        rec.bindInt64(6, next - groupFirst).bindInt64(7, elapsed);
        rec.run();
        rec.reset();
      }
    }
    tx.commit();
  }
  return result;
}

}  // namespace qiv
