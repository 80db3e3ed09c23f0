#include "logstore/PgImporter.h"

#include <QDate>
#include <QSysInfo>

#include "import/ImportState.h"
#include "import/LogReader.h"
#include "import/RotatedLog.h"
#include "logstore/LogStoreSetup.h"
#include "logstore/PgConnection.h"
#include "logstore/PgImportLock.h"

namespace qiv {

namespace {

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

QString printable(std::string_view line) {
  constexpr size_t kMax = 120;
  QString s = QString::fromUtf8(line.data(), qsizetype(std::min(line.size(), kMax)));
  for (QChar& c : s) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QChar('?');
  }
  if (line.size() > kMax) s += QStringLiteral("...");
  return s;
}

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;  // continuation bytes
    if (c >= 0xc2 && c <= 0xdf) {
      n = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    // Overlong forms and surrogates are not UTF-8 either.
    const auto d = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d >= 0xa0) || (c == 0xf0 && d < 0x90) ||
        (c == 0xf4 && d >= 0x90)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// One text field of COPY's text form; the database holds UTF-8 only, so other
// bytes (and NUL) become U+FFFD, as the windows would show them.
void field(std::string& out, std::string_view s, bool null = false) {
  if (null) {
    out += "\\N";
    return;
  }
  std::string fixed;
  if (!validUtf8(s)) {
    QString q = QString::fromUtf8(s.data(), qsizetype(s.size()));
    q.replace(QChar(0), QChar(0xfffd));
    fixed = q.toStdString();
    s = fixed;
  }
  for (char ch : s) {
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(ch);
    }
  }
}

void number(std::string& out, int64_t v, bool null = false) {
  if (null) {
    out += "\\N";
    return;
  }
  out += std::to_string(v);
}

// Ensures a lock held for the whole file is given back, also on a throw.
class ProgressLock {
 public:
  ProgressLock(PgConnection& c, const QByteArray& id) : c_(c), id_(id) {
    c_.execParams(QStringLiteral("SELECT pg_advisory_lock(hashtextextended($1, 0))"), {id_});
  }
  ~ProgressLock() {
    try {
      c_.execParams(QStringLiteral("SELECT pg_advisory_unlock(hashtextextended($1, 0))"), {id_});
    } catch (const LogStoreError&) {
      // A lost connection has let go of the lock already.
    }
  }

 private:
  PgConnection& c_;
  QByteArray id_;
};

}  // namespace

PgImporter::PgImporter(PgConnection& c, SquidImporter& parser, const QString& proxyName, Warn warn,
                       bool parentKept)
    : c_(c),
      parser_(parser),
      proxyName_(proxyName.toUtf8()),
      warn_(std::move(warn)),
      parentKept_(parentKept) {
  field(proxyField_, std::string_view(proxyName_.constData(), size_t(proxyName_.size())));
}

QString PgImporter::defaultProxyName() {
  const QString host = QSysInfo::machineHostName();
  return host.isEmpty() ? QStringLiteral("proxy") : host;
}

std::vector<SquidFileResult> PgImporter::run(const QStringList& paths) {
  // "Import in progress" for the whole run: a bill sees all of it or none.
  const PgImportLock importing(c_);
  std::vector<SquidFileResult> results;
  for (const QString& path : paths) {
    SquidFileResult r;
    r.path = path;
    importFile(path, r);
    if (r.parent && parentKept_ && !parentWarned_ && warn_) {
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

void PgImporter::addRow(const ProxyRow& row) {
  std::string& o = copy_;
  o += proxyField_;
  o.push_back('\t');
  const std::string_view date(row.logdate, 10);
  o.append(date);
  o.push_back('\t');
  o.append(row.logtime, 8);
  o.push_back('\t');
  field(o, row.clientusername);
  o.push_back('\t');
  field(o, row.destHostIp, row.destHostIp.empty());
  o.push_back('\t');
  number(o, row.processingTime);
  o.push_back('\t');
  number(o, row.bytesSent, row.bytesSent < 0);
  o.push_back('\t');
  number(o, row.bytesRecvd, row.bytesRecvd < 0);
  o.push_back('\t');
  field(o, row.destHost, row.destHost.empty());
  o.push_back('\t');
  field(o, row.resultCode, row.resultCode.empty());
  o.push_back('\t');
  number(o, row.httpStatus, row.httpStatus < 0);
  o.push_back('\t');
  o.push_back(row.denied ? '1' : '0');
  o.push_back('\n');
  if (minDate_.empty() || date < minDate_) minDate_.assign(date);
  if (maxDate_.empty() || date > maxDate_) maxDate_.assign(date);
}

void PgImporter::addRejected(const QString& key, const QString& path, qint64 line, const char* why,
                             std::string_view text) {
  std::string& o = rejected_;
  o += proxyField_;
  o.push_back('\t');
  field(o, key.toStdString());
  o.push_back('\t');
  field(o, path.toStdString());
  o.push_back('\t');
  number(o, line);
  o.push_back('\t');
  field(o, why ? why : "line too long");
  // bytea in hex, its backslash doubled for COPY.
  o += "\t\\\\x";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char ch : text.substr(0, 64 * 1024)) {
    o.push_back(kHex[ch >> 4]);
    o.push_back(kHex[ch & 15]);
  }
  o.push_back('\n');
}

void PgImporter::flush(const QString& key, const QString& path, const LogReader& in, qint64 lines,
                       qint64 endOffset, qint64 expectedOffset) {
  if (!minDate_.empty()) {
    // The months of the batch and the one after, each added once, before the
    // batch's own transaction: adding a partition locks the table a moment.
    QDate m = QDate::fromString(QString::fromStdString(minDate_.substr(0, 7) + "-01"), Qt::ISODate);
    const QDate ahead =
        QDate::fromString(QString::fromStdString(maxDate_), Qt::ISODate).addMonths(1);
    bool missing = false;
    for (QDate d = m; d <= ahead && !missing; d = d.addMonths(1)) {
      missing = !months_.count(d.toString(QStringLiteral("yyyy-MM")).toStdString());
    }
    if (missing) {
      addLogMonths(c_, m.toString(Qt::ISODate), ahead.toString(Qt::ISODate));
      for (; m <= ahead; m = m.addMonths(1)) {
        months_.insert(m.toString(QStringLiteral("yyyy-MM")).toStdString());
      }
    }
  }
  PgTransaction tx(c_);
  // The lock makes this a formality; it keeps a changed progress from being
  // overwritten all the same.
  PgResult now = c_.execParams(
      QStringLiteral("SELECT byteoffset FROM qiv.importprogress WHERE proxyname = $1 AND "
                     "logkey = $2 FOR UPDATE"),
      {proxyName_, key.toUtf8()});
  const qint64 stored = now.rows() ? now.int64(0, 0) : 0;
  if (stored != expectedOffset) {
    throw LogStoreError(
        QStringLiteral("log store %1: the progress of %2 was moved by another import; run again")
            .arg(c_.storeName(), path));
  }
  if (!copy_.empty()) {
    c_.beginCopyIn(QStringLiteral(
        "COPY qiv.proxy (proxyname, logdate, logtime, clientusername, desthostip, "
        "processingtime, bytessent, bytesrecvd, desthost, resultcode, httpstatus, denied) FROM "
        "STDIN"));
    constexpr size_t kChunk = 1 << 20;
    for (size_t i = 0; i < copy_.size(); i += kChunk) {
      c_.putCopyData(copy_.data() + i, int(std::min(kChunk, copy_.size() - i)));
    }
    c_.endCopyIn();
  }
  if (!rejected_.empty()) {
    c_.beginCopyIn(QStringLiteral(
        "COPY qiv.rejected (proxyname, logkey, path, line, reason, text) FROM STDIN"));
    c_.putCopyData(rejected_.data(), int(rejected_.size()));
    c_.endCopyIn();
  }
  c_.execParams(
      QStringLiteral(
          "INSERT INTO qiv.importprogress (proxyname, logkey, path, device, inode, byteoffset, "
          "lines, updated) VALUES ($1, $2, $3, $4, $5, $6, $7, now()) "
          "ON CONFLICT (proxyname, logkey) DO UPDATE SET path = excluded.path, "
          "device = excluded.device, inode = excluded.inode, byteoffset = excluded.byteoffset, "
          "lines = excluded.lines, updated = excluded.updated"),
      {proxyName_, key.toUtf8(), path.toUtf8(), QByteArray::number(in.device()),
       QByteArray::number(in.inode()), QByteArray::number(endOffset), QByteArray::number(lines)});
  tx.commit();
  committedOffset_ = endOffset;
  copy_.clear();
  rejected_.clear();
  minDate_.clear();
  maxDate_.clear();
}

void PgImporter::importFile(const QString& path, SquidFileResult& r) {
  LogReader in;
  if (!in.open(path)) {
    if (!RotatedLog::notYetRotated(path, &r.notYetRotated)) r.error = in.error();
    return;
  }
  std::string_view line;
  std::string blanks;
  bool found;
  while ((found = in.next(&line)) && isBlank(line)) blanks.append(line).push_back('\n');
  if (!found) {
    r.error = in.error();
    r.partialLine = in.partial();
    return;
  }
  if (!blanks.empty()) blanks.append(line);
  const QString key = ImportState::keyOf(blanks.empty() ? line : std::string_view(blanks));
  // The first line is read again after the seek, so it stays valid to hash
  // only until then.
  ProgressLock lock(c_, proxyName_ + '\n' + key.toUtf8());
  PgResult mark = c_.execParams(
      QStringLiteral("SELECT byteoffset, lines, path FROM qiv.importprogress WHERE proxyname = "
                     "$1 AND logkey = $2"),
      {proxyName_, key.toUtf8()});
  const qint64 offset = mark.rows() ? mark.int64(0, 0) : 0;
  qint64 lineNo = mark.rows() ? mark.int64(0, 1) : 0;
  if (lineNo > 0 && ImportState::otherPath(path, mark.text(0, 2))) {
    // Renamed by its rotation, or a copy: read on, and say so.
    r.importedAs = mark.text(0, 2);
    r.linesBefore = lineNo;
    c_.execParams(QStringLiteral("UPDATE qiv.importprogress SET path = $3 WHERE proxyname = $1 "
                                 "AND logkey = $2"),
                  {proxyName_, key.toUtf8(), path.toUtf8()});
  }
  committedOffset_ = offset;
  bool have = true;
  if (offset > 0 || !blanks.empty()) {
    if (!in.seek(offset)) {
      r.error = in.error();
      r.shorter = r.error.isEmpty();
      return;
    }
    have = in.next(&line);
  }
  copy_.clear();
  rejected_.clear();
  minDate_.clear();
  maxDate_.clear();
  int reported = 0;
  qint64 inBatch = 0;
  ProxyRow row;
  qint64 lineStart = committedOffset_;  // where the line in hand begins
  while (have) {
    const char* why = nullptr;
    const auto o =
        in.overlong() ? SquidImporter::Outcome::Malformed : parser_.convert(line, &row, &why);
    if (o == SquidImporter::Outcome::Malformed && !in.overlong()) {
      // A log that cannot be billed at all: what came before it is kept.
      r.wrongFormat = SquidImporter::unreadableLog(line, lineNo + 1);
      if (!r.wrongFormat.isEmpty()) {
        if (inBatch > 0) flush(key, path, in, lineNo, lineStart, committedOffset_);
        return;
      }
    }
    ++lineNo;
    ++r.linesRead;
    if (!parser_.lastParent().empty() && r.parent++ == 0) {
      r.parentExample =
          QString::fromUtf8(parser_.lastParent().data(), qsizetype(parser_.lastParent().size()));
    }
    switch (o) {
      case SquidImporter::Outcome::Row:
        addRow(row);
        ++r.rowsAdded;
        if (row.denied) ++r.denied;
        break;
      case SquidImporter::Outcome::Malformed:
        ++r.rejected;
        ++r.rejectedWhy[QString::fromUtf8(why ? why : "line too long")];
        addRejected(key, path, lineNo, why, line);
        if (reported++ < SquidImporter::kReportedPerFile && warn_) {
          warn_(QStringLiteral("%1:%2: %3: %4")
                    .arg(path, QString::number(lineNo),
                         QString::fromUtf8(why ? why : "line too long"), printable(line)));
        }
        break;
      case SquidImporter::Outcome::NoServerAddress:
        ++r.noServerAddress;
        break;
      case SquidImporter::Outcome::CacheHit:
        ++r.cacheHits;
        break;
      case SquidImporter::Outcome::ParentSkipped:
        ++r.parentSkipped;
        break;
      case SquidImporter::Outcome::NotAddress:
        ++r.notAddress;
        break;
    }
    if (++inBatch >= batchLines_) {
      flush(key, path, in, lineNo, in.position(), committedOffset_);
      inBatch = 0;
    }
    lineStart = in.position();
    have = in.next(&line);
  }
  if (in.failed()) {
    // What the batches before the fault committed stays, with its progress.
    r.error = in.error();
    copy_.clear();
    rejected_.clear();
    return;
  }
  r.partialLine = in.partial();
  if (inBatch > 0 || !mark.rows()) flush(key, path, in, lineNo, in.position(), committedOffset_);
}

}  // namespace qiv
