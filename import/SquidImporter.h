#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "import/ProxyRow.h"
#include "import/SquidFormat.h"
#include "import/TimeText.h"
#include "store/Database.h"

namespace qiv {

class ProxyInserter;
class LogReader;

struct SquidImportOptions {
  bool utc = false;              // dates and times in UTC instead of local time
  bool userFromAddress = false;  // the client address stands for a missing user
  QString noServerAddress;       // stored for entries without a server address; empty: skip them
  SquidFormat format = SquidFormat::native();
};

// What one file gave in one run.
struct SquidFileResult {
  QString path;
  qint64 linesRead = 0;
  qint64 rowsAdded = 0;
  qint64 denied = 0;  // of the rows added: imported for the reports, never charged
  qint64 malformed = 0;
  qint64 noServerAddress = 0;
  qint64 notIpv4 = 0;
  bool partialLine = false;  // an unterminated last line waits for the next run
  bool shorter = false;      // shorter than the part already imported: nothing read
  QString error;             // the file could not be read; nothing of it was kept

  qint64 skipped() const { return malformed + noServerAddress + notIpv4; }
  QString summary() const;
};

// Appends the new lines of Squid access logs to the log table `proxy`.
class SquidImporter {
 public:
  using Warn = std::function<void(const QString&)>;
  // Lines that do not parse are reported through warn, the first few of each file.
  static constexpr int kReportedPerFile = 5;

  SquidImporter(Database& db, SquidImportOptions options, Warn warn = {});

  // One transaction for the whole run, rows and bookkeeping together: a run
  // that fails or is interrupted leaves the database as it was. A file that
  // cannot be read adds nothing and the others go on; a database failure
  // throws DbError and rolls back everything.
  std::vector<SquidFileResult> run(const QStringList& paths);

  // Turns one line into a row; the row's texts may point into the line or
  // into this importer. For a malformed line *why names the fault.
  enum class Outcome { Row, Malformed, NoServerAddress, NotIpv4 };
  Outcome convert(std::string_view line, ProxyRow* row, const char** why);

  // True for a request that Squid denied, that was aborted before any byte
  // came back, or that Squid answered itself (NONE with 000, 4xx or 5xx).
  static bool isDenied(std::string_view resultCode, int httpStatus, int64_t bytesRecvd);

 private:
  void importFile(const QString& path, ProxyInserter& inserter, SquidFileResult& result);
  Database& db_;
  SquidImportOptions options_;
  Warn warn_;
  TimeText clock_;
  std::string user_;
  std::string host_;
  std::string noServerAddress_;
};

}  // namespace qiv
