#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "import/BatchStore.h"
#include "import/FileImport.h"
#include "import/SquidConverter.h"
#include "import/SquidFileResult.h"
#include "import/SquidImportOptions.h"
#include "store/Database.h"

namespace qiv {

class ProxyInserter;

// Appends the new lines of Squid access logs to the log table `proxy`.
class SquidImporter : private BatchStore {
 public:
  using Warn = ImportWarn;
  static constexpr int kReportedPerFile = FileImport::kReportedPerFile;

  SquidImporter(Database& db, SquidImportOptions options, Warn warn = {});
  ~SquidImporter();

  // Reads the files one after the other. Rows, rejected lines and the
  // position reached go to the database in batches, each its own short
  // transaction, so that billing and the windows can work meanwhile and a run
  // that is killed goes on next time from its last batch, nothing doubled and
  // nothing lost. A file that cannot be read is reported and the others go on;
  // a database failure throws DbError (the batch under way is rolled back).
  std::vector<SquidFileResult> run(const QStringList& paths);

  // Forgets how far a log was read and takes back the rows and rejected
  // lines it gave, so that the next run reads it from its start. False (and
  // *why) when lines of it were imported before rows were recorded per line
  // and rows of those days exist: they could not be told apart.
  bool forget(const QString& path, QString* why);

  // Imports the kept rejected lines that parse with the current options, and
  // removes them from the kept ones.
  RetryResult retryRejected();

 private:
  ImportState::Mark open(const QString& key) override;
  void rename(const QString& key, const QString& path) override;
  void write(const QString& key, const QString& path, int64_t device, int64_t inode,
             const LineBatch& batch) override;
  int64_t batchLines() const override { return batchLines_.load(); }
  size_t batchBytes() const override;
  bool readAhead() const override { return true; }

  Database& db_;
  SquidImportOptions options_;
  FileImport files_;
  std::unique_ptr<ProxyInserter> inserter_;
  std::atomic<int> batchLines_{4096};
};

}  // namespace qiv
