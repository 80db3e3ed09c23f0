#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "import/BatchStore.h"
#include "import/FileImport.h"
#include "import/SquidFileResult.h"
#include "import/SquidImportOptions.h"

namespace qiv {

class PgConnection;

// Appends the new lines of Squid access logs to the shared log table
// qiv.proxy with COPY. Each proxy's progress through each log is kept in
// qiv.importprogress and written in the same transaction as the batch of rows
// it covers, so a killed or failed import loses nothing and a rerun doubles
// nothing; a lock per proxy and log keeps two importers from reading the same
// lines at once (the second waits, then goes on from where the first ended).
class PgImporter : private BatchStore {
 public:
  using Warn = ImportWarn;
  static constexpr qint64 kDefaultBatchLines = 50'000;

  // The lines are read with `options` as they are for qiv.db.
  PgImporter(PgConnection& c, const SquidImportOptions& options, const QString& proxyName,
             Warn warn = {});
  ~PgImporter();
  void setBatchLines(qint64 n) { batchLines_ = n > 0 ? n : 1; }

  // A file that cannot be read is reported in its result (the batches before
  // the fault stay, and its progress with them); a failure of the store
  // throws LogStoreError, with the batch it was writing rolled back.
  std::vector<SquidFileResult> run(const QStringList& paths);

  // The name rows are stored under when none is given: the machine's name.
  static QString defaultProxyName();

 private:
  class ProgressLock;
  ImportState::Mark open(const QString& key) override;
  void rename(const QString& key, const QString& path) override;
  void write(const QString& key, const QString& path, int64_t device, int64_t inode,
             const LineBatch& batch) override;
  void close() noexcept override;
  int64_t batchLines() const override { return batchLines_; }
  size_t batchBytes() const override;
  bool readAhead() const override { return false; }

  void addRow(const LineBatch& batch, const LineBatch::Row& row);
  void addRejected(const QString& key, const QString& path, const LineBatch& batch,
                   const LineBatch::Rejected& line);
  // Commits the batch with the progress: lines and the offset just after them.
  void flush(const QString& key, const QString& path, int64_t device, int64_t inode, qint64 lines,
             qint64 endOffset, qint64 expectedOffset);

  PgConnection& c_;
  QByteArray proxyName_;
  std::string proxyField_;  // the name as a COPY field
  FileImport files_;
  std::unique_ptr<ProgressLock> lock_;  // the log's, while it is read
  qint64 batchLines_ = kDefaultBatchLines;
  std::string copy_;      // the batch, in COPY's text form
  std::string rejected_;  // its rejected lines, the same way
  std::string minDate_, maxDate_;
  std::set<std::string> months_;  // YYYY-MM known to have their partition
  qint64 committedOffset_ = 0;
};

}  // namespace qiv
