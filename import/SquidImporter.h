#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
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
  // What becomes of a line that names no server, or a parent proxy as its server.
  enum class Choice { Default, Skip, Address, Keep };

  bool utc = false;              // dates and times in UTC instead of local time
  bool userFromAddress = false;  // the client address stands for a missing user
  QString noServerAddress;       // stored for entries without a server address; empty: skip them
  // Cache hits (a HIT code and no server): Default follows noServerAddress.
  Choice cacheHits = Choice::Default;
  QString cacheHitAddress;
  // Lines through a parent proxy: Keep (the parent's address), Skip or Address.
  Choice parentAs = Choice::Keep;
  QString parentAddress;
  bool userLower = false;   // user names in lower case
  bool stripRealm = false;  // CORP\alice and alice@CORP.EXAMPLE become alice
  SquidFormat format = SquidFormat::native();
  // How long one batch may hold the write lock, roughly.
  double batchSeconds = 0.1;
};

// What one file gave in one run.
struct SquidFileResult {
  QString path;
  qint64 linesRead = 0;
  qint64 rowsAdded = 0;
  qint64 denied = 0;  // of the rows added: imported for the reports, never charged
  qint64 rejected = 0;
  std::map<QString, qint64> rejectedWhy;  // reason -> lines
  qint64 noServerAddress = 0;
  qint64 cacheHits = 0;      // skipped cache hits
  qint64 parent = 0;         // lines through a parent proxy, kept or not
  qint64 parentSkipped = 0;  // of those, skipped (--parent-as skip)
  qint64 notAddress = 0;     // the server is named by something that is not an address
  QString parentExample;     // the hierarchy field of the first such line
  bool partialLine = false;  // an unterminated last line waits for the next run
  bool shorter = false;      // shorter than the part already imported: nothing read
  QString error;             // the file could not be read (or not to the end)
  QString wrongFormat;       // the file is in a format that cannot be billed
  // A rotated name that is not there while its current log is (no rotation
  // yet): skipped, with this current log named.
  QString notYetRotated;
  // The path the same log (known by its first line) was imported under
  // before, when it is another one, and the lines read of it then.
  QString importedAs;
  qint64 linesBefore = 0;

  qint64 skipped() const { return noServerAddress + cacheHits + parentSkipped + notAddress; }
  // False when the file could not be read (or not to its end) or cannot be
  // billed; rejected lines, being kept, do not make it fail.
  bool readWhole() const { return error.isEmpty() && wrongFormat.isEmpty(); }
  QString summary() const;
};

// What a retry of the kept rejected lines gave.
struct RetryResult {
  qint64 retried = 0;
  qint64 rowsAdded = 0;
  qint64 skipped = 0;  // parsed now, and skipped as the options say
  qint64 stillRejected = 0;
  QString summary() const;
};

// Appends the new lines of Squid access logs to the log table `proxy`.
class SquidImporter {
 public:
  using Warn = std::function<void(const QString&)>;
  // Lines that do not parse are reported through warn, the first few of each file.
  static constexpr int kReportedPerFile = 5;
  // Elapsed times and byte counts beyond these are not real requests.
  static constexpr int64_t kMaxElapsedMs = 31LL * 24 * 3600 * 1000;
  static constexpr int64_t kMaxBytes = int64_t(1) << 50;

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

  // Turns one line into a row; the row's texts may point into the line or
  // into this importer. For a malformed line *why names the fault.
  enum class Outcome { Row, Malformed, NoServerAddress, CacheHit, ParentSkipped, NotAddress };
  Outcome convert(std::string_view line, ProxyRow* row, const char** why);

  // For a malformed line that shows the whole file cannot be billed (a
  // format without elapsed time and server, binary data), the reason; else
  // empty.
  static QString unreadableLog(std::string_view line, int64_t lineNo);

  // True for a request that Squid denied, that was aborted before any byte
  // came back, or that Squid answered itself (NONE with 000, 4xx or 5xx).
  static bool isDenied(std::string_view resultCode, int httpStatus, int64_t bytesRecvd);

  // The hierarchy field of the last line convert() found going through a
  // parent proxy, else empty.
  std::string_view lastParent() const { return parent_; }

 private:
  struct Batch;
  class Pipeline;
  void importFile(const QString& path, SquidFileResult& result);
  // The rowid the next row will get; with `set`, the inserter is told to
  // give it.
  qint64 nextRowid(bool set);
  void writeBatch(const QString& key, const QString& path, int64_t device, int64_t inode,
                  Batch& batch, SquidFileResult& r);
  Database& db_;
  SquidImportOptions options_;
  Warn warn_;
  TimeText clock_;
  std::string user_;
  // Encoded user names and what they were stored as.
  static constexpr size_t kKnownNames = 4096;
  std::map<std::string, std::string, std::less<>> names_;
  std::string host_;
  std::string server_;
  std::string noServerAddress_;
  std::string cacheHitAddress_;
  std::string parentAddress_;
  std::string parent_;
  std::unique_ptr<ProxyInserter> inserter_;
  std::atomic<int> batchLines_{4096};
  bool parentWarned_ = false;
};

}  // namespace qiv
