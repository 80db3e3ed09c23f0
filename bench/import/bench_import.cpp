// Times, in one run, the import of a synthetic Squid access.log and the bare
// insertion of the same rows, already parsed, in one transaction: into the
// log table's columns of before and through the statement of before, with
// the new columns, and with an index entry for each row. Then the import as
// the schema has it (the map of the log's minutes), without a log index or
// map, with an index entry for each row instead of the map, and into the log
// table with the date and time checks of schema version 5, in turns. Prints
// the times, their ratios, the import's peak memory for half of the log and
// for all of it, and how long the upgrade of a version 5 file with the
// whole log takes (the table made again, and the map made).
//
//   bench_import [LINES]   (default 1000000)
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "import/ProxyInserter.h"
#include "import/SquidConverter.h"
#include "import/SquidImporter.h"
#include "store/Database.h"

using namespace qiv;

namespace {

QByteArray makeLog(int lines) {
  std::mt19937 gen(7);
  auto rng = [&gen] { return unsigned(gen()); };
  QByteArray out;
  out.reserve(qsizetype(lines) * 130);
  qint64 t = 1797900000;
  int ms = 0;
  char buf[512];
  for (int i = 0; i < lines; ++i) {
    ms += int(rng() % 400);
    t += ms / 1000;
    ms %= 1000;
    const int user = int(rng() % 200);
    const bool hit = rng() % 20 == 0;
    char server[32];
    if (hit) {
      std::snprintf(server, sizeof server, "HIER_NONE/-");
    } else {
      std::snprintf(server, sizeof server, "HIER_DIRECT/%u.%u.%u.%u", 1 + rng() % 223, rng() % 256,
                    rng() % 256, 1 + rng() % 254);
    }
    const int n = std::snprintf(
        buf, sizeof buf,
        "%lld.%03d %6u 10.%u.%u.%u %s/200 %u GET http://site%u.example.com/page/%u.html user%03d "
        "%s text/html\n",
        static_cast<long long>(t), ms, rng() % 90000, user / 100, user % 100, 1 + user % 250,
        hit ? "TCP_MEM_HIT" : "TCP_MISS", 200 + rng() % 200000, rng() % 5000, rng() % 100000, user,
        server);
    out.append(buf, n);
  }
  return out;
}

// The log table as schema version 5 left it: the same columns, with the
// date and time checks of before.
const char* const kProxyVersion5 =
    "DROP TABLE proxy;"
    "CREATE TABLE proxy ("
    " logdate TEXT CHECK (logdate IS NULL OR (logdate GLOB"
    " '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' AND date(logdate, '+0 days') IS logdate)),"
    " logtime TEXT CHECK (logtime IS NULL OR (logtime GLOB '[0-2][0-9]:[0-5][0-9]:[0-5][0-9]'"
    " AND logtime < '24')),"
    " clientusername TEXT, DestHostIP TEXT, Processingtime INTEGER, bytessent, bytesrecvd,"
    " DestHost TEXT, ResultCode TEXT, HttpStatus INTEGER, Denied INTEGER);";
// The log table's indexes of this version (store/Schema.cpp), for a table
// made again.
const char* const kIndexes =
    "CREATE INDEX proxy_loghour ON proxy (logdate, substr(logtime, 1, 2));"
    "CREATE INDEX proxy_oddtime ON proxy (logdate) WHERE logtime IS NULL"
    " OR time(logtime) IS NOT logtime;";
// A file of version 5: its table and its log date index.
const char* const kVersion5File =
    "CREATE INDEX proxy_logdate ON proxy (logdate, logtime);"
    "PRAGMA user_version = 5;";

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The import of one log into a new database in a child process: its time
// and its peak memory (the child's own, not the parent's with the log text).
struct ChildRun {
  double seconds = 0;
  long maxRssKb = 0;
  bool ok = false;
};

ChildRun importInChild(const QString& logPath, const QString& dbPath, qint64 expectedRows) {
  ChildRun out;
  const auto t = std::chrono::steady_clock::now();
  const QByteArray log = logPath.toLocal8Bit(), db = dbPath.toLocal8Bit();
  const QByteArray rows = QByteArray::number(expectedRows);
  const pid_t pid = fork();
  if (pid == 0) {
    // A new program image, so that its peak memory is the import's alone.
    execl("/proc/self/exe", "bench_import", "--import", log.constData(), db.constData(),
          rows.constData(), static_cast<char*>(nullptr));
    _exit(3);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return out;
  out.seconds = seconds(std::chrono::steady_clock::now() - t);
  // The high-water mark of the child's own memory since exec (the rusage
  // figure would count the parent's pages it shared until then).
  QFile hwm(dbPath + ".hwm");
  if (hwm.open(QIODevice::ReadOnly)) out.maxRssKb = hwm.readAll().trimmed().toLong();
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

// The child's side: bench_import --import LOG DB ROWS
int importOnly(const char* log, const char* dbPath, qint64 expectedRows) {
  try {
    Database db = Database::open(QString::fromLocal8Bit(dbPath));
    SquidImportOptions options;
    options.utc = true;
    SquidImporter importer(db, options);
    const SquidFileResult r = importer.run({QString::fromLocal8Bit(log)}).front();
    QFile status(QStringLiteral("/proc/self/status"));
    QFile hwm(QString::fromLocal8Bit(dbPath) + ".hwm");
    if (status.open(QIODevice::ReadOnly) && hwm.open(QIODevice::WriteOnly)) {
      for (const QByteArray& l : status.readAll().split('\n')) {
        if (l.startsWith("VmHWM:")) hwm.write(l.mid(6).trimmed().split(' ').front());
      }
    }
    return r.rowsAdded == expectedRows ? 0 : 1;
  } catch (...) {
    return 2;
  }
}

// The parsed rows inserted through the given statement text, one row per
// statement, in one transaction: what the insertion alone costs.
double insertRows(Database& db, const std::vector<ProxyRow>& rows, bool newColumns) {
  const auto t = std::chrono::steady_clock::now();
  Transaction tx(db);
  if (newColumns) {
    ProxyInserter inserter(db);
    for (const ProxyRow& row : rows) inserter.insert(row);
    inserter.flush();
  } else {
    // The seven columns of the log table before DestHost, ResultCode,
    // HttpStatus and Denied, one row per statement, as the importer did.
    Statement st = db.prepare(QStringLiteral(
        "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime,"
        " bytessent, bytesrecvd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    sqlite3_stmt* h = st.handle();
    for (const ProxyRow& row : rows) {
      sqlite3_bind_text(h, 1, row.logdate, 10, SQLITE_STATIC);
      sqlite3_bind_text(h, 2, row.logtime, 8, SQLITE_STATIC);
      sqlite3_bind_text(h, 3, row.clientusername.data(), int(row.clientusername.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(h, 4, row.destHostIp.data(), int(row.destHostIp.size()), SQLITE_STATIC);
      sqlite3_bind_int64(h, 5, row.processingTime);
      sqlite3_bind_text(h, 6, "-", 1, SQLITE_STATIC);
      sqlite3_bind_int64(h, 7, row.bytesRecvd);
      sqlite3_step(h);
      sqlite3_reset(h);
    }
  }
  tx.commit();
  return seconds(std::chrono::steady_clock::now() - t);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 5 && std::strcmp(argv[1], "--import") == 0) {
    return importOnly(argv[2], argv[3], std::atoll(argv[4]));
  }
  if (argc == 4 && std::strcmp(argv[1], "--write-log") == 0) {
    // The generated log alone, for a profiler run of --import.
    QFile f(QString::fromLocal8Bit(argv[3]));
    const QByteArray text = makeLog(std::atoi(argv[2]));
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() ? 0 : 1;
  }
  const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
  QTemporaryDir dir;
  const QString logPath = dir.path() + "/access.log";
  const QString smallPath = dir.path() + "/small.log";
  const QByteArray text = makeLog(lines);
  {
    QFile f(logPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(logPath));
      return 1;
    }
    QFile g(smallPath);
    const QByteArray part = text.left(text.indexOf('\n', text.size() / 2) + 1);
    if (!g.open(QIODevice::WriteOnly) || g.write(part) != part.size()) return 1;
  }

  try {
    SquidImportOptions options;
    options.utc = true;
    std::vector<ProxyRow> rows;
    rows.reserve(size_t(lines));
    qint64 smallRows = 0;
    {
      SquidConverter parser(options);
      const char* p = text.constData();
      const char* const end = p + text.size();
      const char* const smallEnd = p + text.indexOf('\n', text.size() / 2) + 1;
      while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        ProxyRow row;
        const char* why = nullptr;
        if (parser.convert(std::string_view(p, size_t(nl - p)), &row, &why) ==
            SquidConverter::Outcome::Row) {
          // The texts must outlive the parser's buffers: every one of these
          // lines has them in the log text itself.
          rows.push_back(row);
          if (p < smallEnd) ++smallRows;
        }
        p = nl + 1;
      }
    }

    // All of it side by side in one run, each on a new database.
    // Every figure the best of three rounds, the variants in turns within a
    // round, so that a noisy moment of the machine hits them alike.
    double beforeTime = 1e9, bareTime = 1e9, indexedTime = 1e9;
    double withIndex = 1e9, withoutIndex = 1e9, withMap = 1e9, version5 = 1e9;
    int file = 0;
    // Own: the schema's indexes (the log by date and hour, and the rows of
    // odd times). Without: no index on the log. Each row indexed: the index
    // by date and hour alone, without the one of odd times.
    enum class Log { Own, Without, EachRowIndexed };
    auto fresh = [&](Log log, bool checksBefore = false) {
      Database db = Database::open(dir.path() + QStringLiteral("/run%1.db").arg(file++));
      if (checksBefore) {
        db.exec(QString::fromLatin1(kProxyVersion5));
        db.exec(QString::fromLatin1(kIndexes));
      }
      if (log != Log::Own)
        db.exec(QStringLiteral("DROP INDEX proxy_loghour; DROP INDEX proxy_oddtime"));
      if (log == Log::EachRowIndexed) {
        db.exec(
            QStringLiteral("CREATE INDEX proxy_loghour ON proxy (logdate, substr(logtime, 1, 2))"));
      }
      return db;
    };
    auto importInto = [&](Database& db) {
      const auto t = std::chrono::steady_clock::now();
      SquidImporter again(db, options);
      again.run({logPath});
      return seconds(std::chrono::steady_clock::now() - t);
    };
    for (int round = 0; round < 3; ++round) {
      {
        // The table as it was before the new columns and the log date index.
        Database db = fresh(Log::Without);
        beforeTime = std::min(beforeTime, insertRows(db, rows, false));
      }
      {
        Database db = fresh(Log::Without);
        bareTime = std::min(bareTime, insertRows(db, rows, true));
      }
      {
        Database db = fresh(Log::EachRowIndexed);
        indexedTime = std::min(indexedTime, insertRows(db, rows, true));
      }
      for (const Log log : {Log::Without, Log::Own, Log::EachRowIndexed}) {
        Database db = fresh(log);
        const double took = importInto(db);
        double& best = log == Log::Own ? withMap : log == Log::Without ? withoutIndex : withIndex;
        best = std::min(best, took);
      }
      {
        Database db = fresh(Log::Own, true);
        version5 = std::min(version5, importInto(db));
      }
      for (int f = 0; f < file; ++f) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
          QFile::remove(dir.path() +
                        QStringLiteral("/run%1.db%2").arg(f).arg(QLatin1String(suffix)));
        }
      }
    }
    // A version 5 file holding the whole log, opened by this program: the
    // table is made again with the checks of now, once.
    double upgrade = 0;
    {
      const QString path = dir.path() + "/upgrade.db";
      {
        Database db = Database::open(path);
        db.exec(QString::fromLatin1(kProxyVersion5));
        db.exec(QString::fromLatin1(kVersion5File));
        importInto(db);
      }
      const auto t = std::chrono::steady_clock::now();
      Database db = Database::open(path);
      upgrade = seconds(std::chrono::steady_clock::now() - t);
    }
    const ChildRun small = importInChild(smallPath, dir.path() + "/small.db", smallRows);
    const ChildRun full = importInChild(logPath, dir.path() + "/import.db", qint64(rows.size()));
    if (!small.ok || !full.ok) {
      std::fprintf(stderr, "an import failed or added the wrong number of rows\n");
      return 1;
    }

    std::printf("log: %d lines, %.1f MB; rows: %zu\n", lines, text.size() / 1e6, rows.size());
    std::printf("best of three rounds:\n");
    std::printf("bare insertion, the 7 columns before (one row a statement): %.3f s\n", beforeTime);
    std::printf("bare insertion, with the 4 new columns (%d rows a statement): %.3f s\n",
                ProxyInserter::kRowsPerStatement, bareTime);
    std::printf("  the same with each row in the index by date and hour:    %.3f s\n", indexedTime);
    std::printf("import without an index on the log: %.3f s (%.0f lines/s)\n", withoutIndex,
                lines / withoutIndex);
    std::printf("import with the schema's indexes: %.3f s (%.0f lines/s)\n", withMap,
                lines / withMap);
    std::printf("import with the index by date and hour alone: %.3f s (%.0f lines/s)\n", withIndex,
                lines / withIndex);
    std::printf("import, the schema's own with the checks of version 5: %.3f s (%.0f lines/s)\n",
                version5, lines / version5);
    std::printf("ratio import / bare insertion, both without index or map:  %.2f\n",
                withoutIndex / bareTime);
    std::printf("ratio bare insertion with the new columns / before:  %.2f\n",
                bareTime / beforeTime);
    std::printf("ratio bare insertion with each row indexed / without: %.2f\n",
                indexedTime / bareTime);
    std::printf("ratio import with the schema's indexes / without:    %.2f\n",
                withMap / withoutIndex);
    std::printf("ratio import with the date and hour index alone / without: %.2f\n",
                withIndex / withoutIndex);
    std::printf("ratio import, the checks of now / of version 5:      %.2f\n", withMap / version5);
    std::printf(
        "upgrade of a version 5 file with all the rows: %.3f s (ratio to the import %.2f)\n",
        upgrade, upgrade / withMap);
    std::printf("peak memory of the import: %ld kB for %d lines, %ld kB for all (ratio %.2f)\n",
                small.maxRssKb, lines / 2, full.maxRssKb, double(full.maxRssKb) / small.maxRssKb);
  } catch (const DbError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
