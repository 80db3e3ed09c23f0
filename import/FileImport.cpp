#include "import/FileImport.h"

#include <QScopeGuard>
#include <optional>

#include "import/BatchPipeline.h"
#include "import/BatchReader.h"
#include "import/BatchStore.h"
#include "import/LogIdentity.h"
#include "import/LogReader.h"
#include "import/RotatedLog.h"

namespace qiv {

namespace {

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

FileImport::FileImport(const SquidImportOptions& options, BatchStore& store, ImportWarn warn)
    : converter_(options),
      store_(store),
      warn_(std::move(warn)),
      parentKept_(options.parentAs == SquidImportOptions::Choice::Keep) {}

SquidFileResult FileImport::import(const QString& path) {
  SquidFileResult r;
  r.path = path;
  read(path, r);
  if (r.parent && parentKept_ && !parentWarned_ && warn_) {
    parentWarned_ = true;
    warn_(QStringLiteral(
              "%1: %2 lines went through a parent proxy (%3): they are charged at the parent's "
              "address, not the destination's; choose with --parent-as skip|ADDR|keep")
              .arg(path)
              .arg(r.parent)
              .arg(r.parentExample));
  }
  return r;
}

void FileImport::read(const QString& path, SquidFileResult& r) {
  LogReader in;
  if (!in.open(path)) {
    if (!RotatedLog::notYetRotated(path, &r.notYetRotated)) r.error = in.error();
    return;
  }
  LogIdentity log;
  if (!log.read(in)) {
    // Nothing complete yet: no first line to know the log by.
    r.error = in.error();
    r.partialLine = in.partial();
    return;
  }
  const QString& key = log.key();
  const ImportState::Mark mark = store_.open(key);
  const auto closing = qScopeGuard([this] { store_.close(); });
  if (mark.lines > 0 && ImportState::otherPath(path, mark.path)) {
    // A log renamed by its rotation, or a copy of one: read on where the
    // other path ended, and say so, since a copy gives nothing new.
    r.importedAs = mark.path;
    r.linesBefore = mark.lines;
    store_.rename(key, path);
  }
  std::string_view line;
  bool have = false;
  if (!log.resume(in, mark.offset, &line, &have)) {
    r.error = in.error();
    r.shorter = r.error.isEmpty();
    return;
  }

  BatchReader reader(in, converter_, line, have, mark.lines, mark.offset);
  std::optional<BatchPipeline> ahead;
  if (store_.readAhead()) {
    ahead.emplace(
        reader, [this] { return store_.batchLines(); }, store_.batchBytes());
  }
  int reported = 0;
  const int64_t device = in.device(), inode = in.inode();
  while (true) {
    std::unique_ptr<LineBatch> b =
        ahead ? ahead->next() : reader.next(store_.batchLines(), store_.batchBytes());
    for (const LineBatch::Rejected& x : b->rejected) {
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
    if (b->linesRead > 0) {
      store_.write(key, path, device, inode, *b);
      r.rowsAdded += qint64(b->rows.size());
      r.denied += b->denied;
      r.rejected += qint64(b->rejected.size());
      for (const LineBatch::Rejected& x : b->rejected) ++r.rejectedWhy[QString::fromUtf8(x.why)];
    }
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

}  // namespace qiv
