/*
 * Turns parsed access log lines into COPY text and stores them in PostgreSQL batch by batch,
 * together with how far each log has been read. For one log, open() takes its lock and reads the
 * stored progress, write() fills the text buffers and has flush() commit them, and close() gives
 * the lock back. The buffers, the date range and committedOffset_ carry state between these calls,
 * so open() has to come before write(). Nothing in memory moves forward until the commit has
 * succeeded.
 */
#include "logstore/PgImporter.h"

#include <QDate>
#include <QSysInfo>
#include <limits>

#include "import/ProxyRow.h"
#include "logstore/LogStoreSetup.h"
#include "logstore/PgConnection.h"
#include "logstore/PgImportLock.h"

namespace qiv {

namespace {

// Walks the bytes one character at a time: the lead byte gives the number of continuation bytes,
// then those are checked. NUL is refused although it is valid UTF-8, because a PostgreSQL text
// value cannot hold it.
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
    // Leads 0xc0 and 0xc1 could only start overlong forms, and those above 0xf4 would pass
    // U+10FFFF, so both fall through to the refusal.
    if (c >= 0xc2 && c <= 0xdf) {
      n = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3;
    } else {
      return false;
    }
    // The lead and its n bytes must all be there: with n = 2 and two bytes left, the character is
    // cut short. This also makes the read of s[i + 1] below stay inside the text.
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    // Overlong forms and surrogates are not UTF-8 either.
    const auto d = static_cast<unsigned char>(s[i + 1]);
    // The second byte settles these cases: e0 9f would encode something below U+0800, ed a0 starts
    // the surrogates at U+D800, f0 8f lies below U+10000 and f4 90 is U+110000.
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
  // After this s views fixed, which is why fixed is declared outside the block: it has to live
  // until the loop below has ended.
  if (!validUtf8(s)) {
    QString q = QString::fromUtf8(s.data(), qsizetype(s.size()));
    q.replace(QChar(0), QChar(0xfffd));
    fixed = q.toStdString();
    s = fixed;
  }
  // A bare tab would end the field, a bare line end the row, and a backslash would start an escape
  // such as \N, so each is written in its escaped form.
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

}  // namespace

// Ensures a lock held for the whole file is given back, also on a throw.
class PgImporter::ProgressLock {
 public:
  // Waits until the lock is free. It belongs to the session, not to a transaction, so it outlasts
  // the commit of each batch.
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

PgImporter::PgImporter(PgConnection& c, const SquidImportOptions& options, const QString& proxyName,
                       Warn warn)
    : c_(c), proxyName_(proxyName.toUtf8()), files_(options, *this, std::move(warn)) {
  // Escaped once here, since every row and rejected line starts with it.
  field(proxyField_, std::string_view(proxyName_.constData(), size_t(proxyName_.size())));
}

PgImporter::~PgImporter() = default;

QString PgImporter::defaultProxyName() {
  const QString host = QSysInfo::machineHostName();
  return host.isEmpty() ? QStringLiteral("proxy") : host;
}

std::vector<SquidFileResult> PgImporter::run(const QStringList& paths) {
  // "Import in progress" for the whole run: a bill sees all of it or none.
  const PgImportLock importing(c_);
  std::vector<SquidFileResult> results;
  for (const QString& path : paths) results.push_back(files_.import(path));
  return results;
}

// The fields must come in the order of the column list of flush()'s COPY into qiv.proxy.
void PgImporter::addRow(const LineBatch& b, const LineBatch::Row& x) {
  const ProxyRow row = b.row(x);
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
  // A negative count stands for a missing value and is stored as Null; 0 stays 0.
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
  // Dates written year first, with fixed widths, sort as text just as they do in time, so plain
  // string comparison finds the range.
  if (minDate_.empty() || date < minDate_) minDate_.assign(date);
  if (maxDate_.empty() || date > maxDate_) maxDate_.assign(date);
}

void PgImporter::addRejected(const QString& key, const QString& path, const LineBatch& b,
                             const LineBatch::Rejected& x) {
  std::string& o = rejected_;
  o += proxyField_;
  o.push_back('\t');
  field(o, key.toStdString());
  o.push_back('\t');
  field(o, path.toStdString());
  o.push_back('\t');
  number(o, x.line);
  o.push_back('\t');
  field(o, x.why);
  // bytea in hex, its backslash doubled for COPY.
  o += "\t\\\\x";
  static const char kHex[] = "0123456789abcdef";
  // The bytes are taken as unsigned so that those from 0x80 up index kHex correctly; 0xe9 becomes
  // "e9". Hex keeps the text exactly, even where it is not UTF-8.
  for (unsigned char ch : b.text(x.text, x.textLen)) {
    o.push_back(kHex[ch >> 4]);
    o.push_back(kHex[ch & 15]);
  }
  o.push_back('\n');
}

void PgImporter::flush(const QString& key, const QString& path, int64_t device, int64_t inode,
                       qint64 lines, qint64 endOffset, qint64 expectedOffset) {
  // Without accepted rows there is no date range, and no partition is needed.
  if (!minDate_.empty()) {
    // The months of the batch and the one after, each added once, before the
    // batch's own transaction: adding a partition locks the table a moment.
    QDate m = QDate::fromString(QString::fromStdString(minDate_.substr(0, 7) + "-01"), Qt::ISODate);
    const QDate ahead =
        QDate::fromString(QString::fromStdString(maxDate_), Qt::ISODate).addMonths(1);
    // Rows from 2024-01-15 to 2024-03-02 need the months 2024-01 to 2024-04. One unknown month is
    // enough to ask for the whole range; otherwise the server is not asked.
    bool missing = false;
    for (QDate d = m; d <= ahead && !missing; d = d.addMonths(1)) {
      missing = !months_.count(d.toString(QStringLiteral("yyyy-MM")).toStdString());
    }
    if (missing) {
      addLogMonths(c_, m.toString(Qt::ISODate), ahead.toString(Qt::ISODate));
      // Remembered only after addLogMonths() has returned, so that a failure leaves the months to
      // be tried again.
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
  // A log without a progress row counts as read up to offset 0.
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
    // Pieces of 1 MiB keep each length within int. They may end in the middle of a row, as COPY
    // joins the data again: 2.5 MiB go as 1, 1 and 0.5.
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
  // Runs also when both buffers are empty, so that the progress still moves past lines that gave
  // no row.
  c_.execParams(
      QStringLiteral(
          "INSERT INTO qiv.importprogress (proxyname, logkey, path, device, inode, byteoffset, "
          "lines, updated) VALUES ($1, $2, $3, $4, $5, $6, $7, now()) "
          "ON CONFLICT (proxyname, logkey) DO UPDATE SET path = excluded.path, "
          "device = excluded.device, inode = excluded.inode, byteoffset = excluded.byteoffset, "
          "lines = excluded.lines, updated = excluded.updated"),
      {proxyName_, key.toUtf8(), path.toUtf8(), QByteArray::number(device),
       QByteArray::number(inode), QByteArray::number(endOffset), QByteArray::number(lines)});
  tx.commit();
  // Set only after the commit: the next batch expects to find exactly this offset stored.
  committedOffset_ = endOffset;
  copy_.clear();
  rejected_.clear();
  minDate_.clear();
  maxDate_.clear();
}

ImportState::Mark PgImporter::open(const QString& key) {
  // The lock comes before the query: an importer that had to wait then reads the progress the
  // other one left, not an outdated one. The line break keeps name and key apart in the lock's id.
  lock_ = std::make_unique<ProgressLock>(c_, proxyName_ + '\n' + key.toUtf8());
  PgResult mark = c_.execParams(
      QStringLiteral("SELECT byteoffset, lines, path FROM qiv.importprogress WHERE proxyname = "
                     "$1 AND logkey = $2"),
      {proxyName_, key.toUtf8()});
  ImportState::Mark m;
  if (mark.rows()) m = {mark.int64(0, 0), mark.int64(0, 1), mark.text(0, 2)};
  committedOffset_ = m.offset;
  // A batch that failed in flush() leaves its text behind, which must not slip into the next log's
  // first batch.
  copy_.clear();
  rejected_.clear();
  minDate_.clear();
  maxDate_.clear();
  return m;
}

void PgImporter::rename(const QString& key, const QString& path) {
  c_.execParams(QStringLiteral("UPDATE qiv.importprogress SET path = $3 WHERE proxyname = $1 "
                               "AND logkey = $2"),
                {proxyName_, key.toUtf8(), path.toUtf8()});
}

// Can be noexcept because the lock's destructor swallows the LogStoreError of a failed unlock.
void PgImporter::close() noexcept { lock_.reset(); }

size_t PgImporter::batchBytes() const {
  // A batch is as long as --batch-lines says, whatever its lines hold.
  return std::numeric_limits<size_t>::max();
}

// Rows and rejected lines are only gathered in memory first, then sent in one transaction. The
// expected offset is the one open() read or the previous batch committed.
void PgImporter::write(const QString& key, const QString& path, int64_t device, int64_t inode,
                       const LineBatch& b) {
  for (const LineBatch::Row& x : b.rows) addRow(b, x);
  for (const LineBatch::Rejected& x : b.rejected) addRejected(key, path, b, x);
  flush(key, path, device, inode, b.endLines, b.endOffset, committedOffset_);
}

}  // namespace qiv
