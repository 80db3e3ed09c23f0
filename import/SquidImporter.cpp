#include "import/SquidImporter.h"

#include "import/ImportState.h"
#include "import/Ipv4.h"
#include "import/LogReader.h"
#include "import/ProxyInserter.h"

#include <algorithm>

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

void percentDecode(std::string_view s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    int hi, lo;
    if (s[i] == '%' && i + 2 < s.size() && (hi = hexValue(s[i + 1])) >= 0 &&
        (lo = hexValue(s[i + 2])) >= 0) {
      out->push_back(char(hi * 16 + lo));
      i += 2;
    } else {
      out->push_back(s[i]);
    }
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

bool containsWord(std::string_view code, std::string_view word) {
  return code.find(word) != std::string_view::npos;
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

}  // namespace

QString SquidFileResult::summary() const {
  QString s = path + QStringLiteral(": ");
  if (!error.isEmpty()) return s + QStringLiteral("could not be read: ") + error;
  s += QStringLiteral("%1 lines read, %2 rows added").arg(linesRead).arg(rowsAdded);
  if (denied) s += QStringLiteral(" (%1 denied, not charged)").arg(denied);
  s += QStringLiteral(", %1 skipped").arg(skipped());
  QStringList reasons;
  if (malformed) reasons << QStringLiteral("%1 malformed").arg(malformed);
  if (noServerAddress) reasons << QStringLiteral("%1 no server address").arg(noServerAddress);
  if (notIpv4) reasons << QStringLiteral("%1 server address not IPv4").arg(notIpv4);
  if (!reasons.isEmpty()) s += QStringLiteral(" (") + reasons.join(QStringLiteral(", ")) + ')';
  if (partialLine) s += QStringLiteral("; unterminated last line left for the next run");
  if (shorter) s += QStringLiteral("; shorter than the part imported before, nothing read");
  return s;
}

SquidImporter::SquidImporter(Database& db, SquidImportOptions options, Warn warn)
    : db_(db),
      options_(std::move(options)),
      warn_(std::move(warn)),
      clock_(options_.utc),
      noServerAddress_(options_.noServerAddress.toStdString()) {}

bool SquidImporter::isDenied(std::string_view code, int httpStatus, int64_t bytesRecvd) {
  if (containsWord(code, "DENIED")) return true;
  if (containsWord(code, "ABORTED") && bytesRecvd == 0) return true;
  // NONE: Squid answered without a server, with an error page of its own or
  // nothing at all.
  if (code.substr(0, 4) == "NONE" && (httpStatus == 0 || httpStatus >= 400)) return true;
  return false;
}

SquidImporter::Outcome SquidImporter::convert(std::string_view line, ProxyRow* row,
                                              const char** why) {
  const SquidFormat& f = options_.format;
  SquidFormat::Values v{};
  *why = nullptr;
  auto malformed = [&](const char* reason) {
    *why = reason;
    return Outcome::Malformed;
  };
  if (!f.split(line, &v)) return malformed("does not follow the log format");
  int64_t seconds = 0, millis = 0;
  if (!parseCount(v[SquidFormat::Seconds], &seconds) ||
      (f.has(SquidFormat::Millis) && !parseCount(v[SquidFormat::Millis], &millis))) {
    return malformed("bad time");
  }
  if (!clock_.format(seconds, row->logdate, row->logtime)) return malformed("time out of range");
  if (!parseCount(v[SquidFormat::Elapsed], &row->processingTime)) {
    return malformed("bad elapsed time");
  }
  if (!parseCount(v[SquidFormat::ReplySize], &row->bytesRecvd)) return malformed("bad byte count");
  row->bytesSent = -1;
  if (f.has(SquidFormat::RequestSize) &&
      !parseCount(v[SquidFormat::RequestSize], &row->bytesSent)) {
    return malformed("bad byte count");
  }

  std::string_view user = f.has(SquidFormat::User) ? v[SquidFormat::User] : std::string_view("-");
  if (f.quoted(SquidFormat::User) && user.size() >= 2 && user.front() == '"' &&
      user.back() == '"') {
    user = user.substr(1, user.size() - 2);
  }
  if (f.percentEncoded(SquidFormat::User) && user.find('%') != std::string_view::npos) {
    percentDecode(user, &user_);
    user = user_;
  }
  if (user.empty()) user = "-";
  if (user == "-" && options_.userFromAddress && !v[SquidFormat::ClientAddr].empty()) {
    user = v[SquidFormat::ClientAddr];
  }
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
  if (server.empty() || server == "-") {
    // A denied request reached no server; it is kept for the traffic
    // reports and never charged.
    if (row->denied) {
      row->destHostIp = {};
    } else if (noServerAddress_.empty()) {
      return Outcome::NoServerAddress;
    } else {
      row->destHostIp = noServerAddress_;
    }
  } else if (!parseIpv4(server, &row->destHostIp)) {
    return Outcome::NotIpv4;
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

std::vector<SquidFileResult> SquidImporter::run(const QStringList& paths) {
  std::vector<SquidFileResult> results;
  Transaction tx(db_);
  ProxyInserter inserter(db_);
  for (const QString& path : paths) {
    SquidFileResult r;
    r.path = path;
    // A file that fails half-way gives back what it added.
    db_.exec(QStringLiteral("SAVEPOINT logfile"));
    importFile(path, inserter, r);
    if (!r.error.isEmpty()) {
      db_.exec(QStringLiteral("ROLLBACK TO logfile"));
      r.rowsAdded = 0;
    }
    db_.exec(QStringLiteral("RELEASE logfile"));
    results.push_back(r);
  }
  tx.commit();
  return results;
}

void SquidImporter::importFile(const QString& path, ProxyInserter& inserter, SquidFileResult& r) {
  LogReader in;
  if (!in.open(path)) {
    r.error = in.error();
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
  bool have = true;
  if (mark.offset > 0 || !blanks.empty()) {
    if (!in.seek(mark.offset)) {
      r.error = in.error();
      r.shorter = r.error.isEmpty();
      return;
    }
    have = in.next(&line);
  }
  qint64 lineNo = mark.lines;
  int reported = 0;
  ProxyRow row;
  while (have) {
    ++lineNo;
    ++r.linesRead;
    const char* why = nullptr;
    const Outcome o = in.overlong() ? Outcome::Malformed : convert(line, &row, &why);
    switch (o) {
      case Outcome::Row:
        inserter.insert(row);
        ++r.rowsAdded;
        if (row.denied) ++r.denied;
        break;
      case Outcome::Malformed:
        ++r.malformed;
        if (reported++ < kReportedPerFile && warn_) {
          warn_(QStringLiteral("%1:%2: %3: %4")
                    .arg(path, QString::number(lineNo),
                         QString::fromUtf8(why ? why : "line too long"), printable(line)));
        }
        break;
      case Outcome::NoServerAddress:
        ++r.noServerAddress;
        break;
      case Outcome::NotIpv4:
        ++r.notIpv4;
        break;
    }
    have = in.next(&line);
  }
  if (in.failed()) {
    r.error = in.error();
    return;
  }
  inserter.flush();
  r.partialLine = in.partial();
  mark.offset = in.position();
  mark.lines = lineNo;
  ImportState::save(db_, key, path, in.device(), in.inode(), mark);
}

}  // namespace qiv
