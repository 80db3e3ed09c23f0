#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "import/SquidImporter.h"

namespace qiv {

class PgConnection;
class LogReader;

// Appends the new lines of Squid access logs to the shared log table
// qiv.proxy with COPY. Each proxy's progress through each log is kept in
// qiv.importprogress and written in the same transaction as the batch of rows
// it covers, so a killed or failed import loses nothing and a rerun doubles
// nothing; a lock per proxy and log keeps two importers from reading the same
// lines at once (the second waits, then goes on from where the first ended).
class PgImporter {
 public:
  using Warn = SquidImporter::Warn;
  static constexpr qint64 kDefaultBatchLines = 50'000;

  // The lines are read as `parser` reads them for qiv.db.
  // parentKept: lines through a parent proxy are stored with its address
  // (--parent-as keep), which is worth a warning.
  PgImporter(PgConnection& c, SquidImporter& parser, const QString& proxyName, Warn warn = {},
             bool parentKept = true);
  void setBatchLines(qint64 n) { batchLines_ = n > 0 ? n : 1; }

  // A file that cannot be read is reported in its result (the batches before
  // the fault stay, and its progress with them); a failure of the store
  // throws LogStoreError, with the batch it was writing rolled back.
  std::vector<SquidFileResult> run(const QStringList& paths);

  // The name rows are stored under when none is given: the machine's name.
  static QString defaultProxyName();

 private:
  void importFile(const QString& path, SquidFileResult& r);
  void addRow(const ProxyRow& row);
  void addRejected(const QString& key, const QString& path, qint64 line, const char* why,
                   std::string_view text);
  // Commits the batch with the progress: lines and the offset just after them.
  void flush(const QString& key, const QString& path, const LogReader& in, qint64 lines,
             qint64 endOffset, qint64 expectedOffset);

  PgConnection& c_;
  SquidImporter& parser_;
  QByteArray proxyName_;
  std::string proxyField_;  // the name as a COPY field
  Warn warn_;
  qint64 batchLines_ = kDefaultBatchLines;
  std::string copy_;      // the batch, in COPY's text form
  std::string rejected_;  // its rejected lines, the same way
  std::string minDate_, maxDate_;
  std::set<std::string> months_;  // YYYY-MM known to have their partition
  qint64 committedOffset_ = 0;
  bool parentKept_ = true;
  bool parentWarned_ = false;
};

}  // namespace qiv
