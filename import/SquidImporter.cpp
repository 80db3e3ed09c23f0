#include "import/SquidImporter.h"

#include <QDateTime>
#include <algorithm>
#include <chrono>
#include <thread>

#include "import/Checkpointer.h"
#include "import/LogRescan.h"
#include "import/ProxyInserter.h"
#include "import/RejectedRetry.h"
#include "store/DbError.h"
#include "store/ImportLock.h"

namespace qiv {

namespace {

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

}  // namespace

SquidImporter::SquidImporter(Database& db, SquidImportOptions options, Warn warn)
    : db_(db), options_(std::move(options)), files_(options_, *this, std::move(warn)) {}

SquidImporter::~SquidImporter() = default;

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
  for (const QString& path : paths) results.push_back(files_.import(path));
  return results;
}

ImportState::Mark SquidImporter::open(const QString& key) { return ImportState::find(db_, key); }

void SquidImporter::rename(const QString& key, const QString& path) {
  Transaction tx(db_);
  ImportState::rename(db_, key, path);
  tx.commit();
}

size_t SquidImporter::batchBytes() const { return kMaxBatchBytes; }

void SquidImporter::write(const QString& key, const QString& path, int64_t device, int64_t inode,
                          const LineBatch& b) {
  const auto started = std::chrono::steady_clock::now();
  Transaction tx(db_);
  qint64 firstRowid = 0, lastRowid = 0, elapsed = 0;
  if (!b.rows.empty()) {
    const qint64 next = inserter_->beginRows();
    for (const LineBatch::Row& x : b.rows) {
      inserter_->insert(b.row(x));
      elapsed += x.elapsed;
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
    for (const LineBatch::Rejected& x : b.rejected) {
      keep.bindText(1, path).bindText(2, key).bindInt64(3, x.line);
      keep.bindText(4, QString::fromUtf8(x.why));
      keep.bind(5, QByteArray(b.arena.data() + x.text, qsizetype(x.textLen)));
      keep.bindText(6, added);
      keep.run();
      keep.reset();
    }
  }
  ImportState::save(db_, key, path, device, inode, {b.endOffset, b.endLines, path});
  if (b.endLines >= b.firstLine) {
    ImportState::recordRows(db_, key, b.firstLine, b.endLines, firstRowid, lastRowid, elapsed);
  }
  tx.commit();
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
  // The rescan changes what a run would read: none may run meanwhile.
  const ImportLock importing(db_.path(), ImportLock::Kind::Import);
  return LogRescan(db_, files_.converter()).forget(path, why);
}

RetryResult SquidImporter::retryRejected() {
  const ImportLock importing(db_.path(), ImportLock::Kind::Import);
  if (!inserter_) inserter_ = std::make_unique<ProxyInserter>(db_);
  return RejectedRetry(db_, files_.converter(), *inserter_).run();
}

}  // namespace qiv
