// bench_logstore [--url URL] [--year M] [N...]: the same log of N records
// (default 1,000,000) in a temporary qiv.db and in a PostgreSQL log store,
// billed in one run: from SQLite, from PostgreSQL over one connection and over
// four, with the ratios side by side and how each grows with N. With --year,
// also March billed from a log of M records in March alone and from one of M
// records in every month of the year: what a month of a year costs. The PostgreSQL runs
// use the store at URL (a database this program may fill: it sets it up and
// adds rows), or else a throw-away cluster of its own; with neither they are
// skipped, with a message.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchTables.h"
#include "bench/BenchTiming.h"
#include "billing/FeeComputation.h"
#include "billing/FeeFunctions.h"
#include "logstore/LogStoreSetup.h"
#include "logstore/PgBilling.h"
#include "logstore/PgConnection.h"
#include "store/Database.h"
#include "tests/support/PgCluster.h"

using namespace qiv;
using bench::makeTables;
using bench::seconds;

namespace {

// N records over March 2024 (or over the twelve months, 28 days each),
// written to qiv.db and, when given, to the store.
void makeLog(Database& db, PgConnection* pg, long n, bool year = false) {
  // The fixed seed gives the same records on every call with the same n and year, so each bill of
  // that log works on equal data.
  std::mt19937_64 rng(4);
  Transaction tx(db);
  db.exec("DELETE FROM proxy");
  Statement st = db.prepare(QStringLiteral(
      "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime, "
      "bytessent, bytesrecvd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  sqlite3_stmt* h = st.handle();
  if (pg) {
    pg->exec(QStringLiteral("TRUNCATE qiv.proxy"));
    pg->beginCopyIn(
        QStringLiteral("COPY qiv.proxy (proxyname, logdate, logtime, clientusername, desthostip, "
                       "processingtime, bytessent, bytesrecvd) FROM STDIN"));
  }
  std::string copy;
  char date[32], time[32], user[32], ip[48];
  for (long i = 0; i < n; ++i) {
    if (year) {
      // k spreads i evenly over 336 days, twelve months of 28. With n = 12,000, record 2,000 gives
      // k = 56, which is 2024-03-01, and record 2,999 gives k = 83, which is 2024-03-28: March
      // gets exactly n / 12 records.
      const long k = i * 12 * 28 / n;
      std::snprintf(date, sizeof date, "2024-%02d-%02d", int(k / 28) + 1, int(k % 28) + 1);
    } else {
      std::snprintf(date, sizeof date, "2024-03-%02d", int(i * 30 / n) + 1);
    }
    const int secs = int(rng() % 86400);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", secs / 3600, secs / 60 % 60, secs % 60);
    std::snprintf(user, sizeof user, "user%d", int(rng() % 500));
    const int block = int(rng() % 240);
    std::snprintf(ip, sizeof ip, "10.%d.%d.%d", block, int(rng() % 256), int(rng() % 256));
    const qint64 ms = rng() % 20 == 0 ? qint64(rng() % 10'800'000) : qint64(rng() % 60'000);
    // SQLITE_STATIC makes SQLite keep the pointer and copy nothing, so these buffers must stay
    // unchanged until st.run() has used them. The next round overwrites them only after that.
    sqlite3_bind_text(h, 1, date, -1, SQLITE_STATIC);
    sqlite3_bind_text(h, 2, time, -1, SQLITE_STATIC);
    sqlite3_bind_text(h, 3, user, -1, SQLITE_STATIC);
    sqlite3_bind_text(h, 4, ip, -1, SQLITE_STATIC);
    sqlite3_bind_int64(h, 5, ms);
    std::string bytes[2];
    for (int col = 6; col <= 7; ++col) {
      // About one count in twenty is missing. SQLite gets the text "-" and PostgreSQL gets \N, the
      // NULL mark of COPY's text format, so the two logs differ in form here.
      if (rng() % 20 == 0) {
        sqlite3_bind_text(h, col, "-", 1, SQLITE_STATIC);
        bytes[col - 6] = "\\N";
      } else {
        const qint64 b = qint64(rng() % 2'000'000);
        sqlite3_bind_int64(h, col, b);
        bytes[col - 6] = std::to_string(b);
      }
    }
    st.run();
    st.reset();
    if (pg) {
      // One COPY row, in the column order named in beginCopyIn. No value holds a tab or a line
      // break, and the only backslash is the one in \N, so nothing needs escaping.
      copy += "bench\t";
      copy += date;
      copy += '\t';
      copy += time;
      copy += '\t';
      copy += user;
      copy += '\t';
      copy += ip;
      copy += '\t';
      copy += std::to_string(ms);
      copy += '\t';
      copy += bytes[0];
      copy += '\t';
      copy += bytes[1];
      copy += '\n';
      // Sending at about 1 MiB keeps the buffer small however large n is; what is left over goes
      // out after the loop.
      if (copy.size() > (1 << 20)) {
        pg->putCopyData(copy.data(), int(copy.size()));
        copy.clear();
      }
    }
  }
  tx.commit();
  if (pg) {
    if (!copy.empty()) pg->putCopyData(copy.data(), int(copy.size()));
    // The copy has to end before the connection can take another statement. ANALYZE then gives the
    // planner statistics that match the new rows.
    pg->endCopyIn();
    pg->exec(QStringLiteral("ANALYZE qiv.proxy"));
  }
}

// output as one text, to check that the runs agree.
QString outputText(Database& db) {
  // Without a fixed order, equal results could compare as different texts. No is itself among the
  // columns, so the runs must also agree on the numbering.
  Statement st = db.prepare(QStringLiteral("SELECT * FROM output ORDER BY No"));
  QString all;
  while (st.step()) {
    for (int c = 0; c < st.columnCount(); ++c) all += st.value(c).toString() + '|';
    all += '\n';
  }
  return all;
}

// The zeros stay in place for PostgreSQL runs that are skipped, and are printed as 0.00.
struct Timing {
  double seconds = 0;
  QString output;
};

Timing bill(Database& db, const LogStoreTarget& target, int connections) {
  SilentPrompter quiet;
  PeriodKeys period{periodKey(45352, 0), periodKey(45383, 0)};  // 2024-03-01 to 2024-04-01
  // Emptied before the clock starts, so that each run begins alike and the text read afterwards
  // holds only its own rows. Reading that text is not timed either.
  db.exec("DELETE FROM output");
  const auto t0 = std::chrono::steady_clock::now();
  LogStoreBilling run(target, connections);
  run.scan(db, period, quiet);
  Timing t;
  t.seconds = seconds(t0);
  t.output = outputText(db);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString url;
  long year = 0;
  // Options are taken in pairs from the front, and an unknown one is dropped with its value.
  // "--year 500 1000 2000" sets year to 500 and leaves 1000 and 2000 as sizes.
  while (args.size() >= 2 && args[0].startsWith(QLatin1String("--"))) {
    if (args[0] == QLatin1String("--url")) url = args[1];
    if (args[0] == QLatin1String("--year")) year = args[1].toLong();
    args = args.mid(2);
  }
  std::vector<long> sizes;
  for (const QString& a : args) sizes.push_back(a.toLong());
  if (sizes.empty()) sizes.push_back(1'000'000);

  // Declared before pg, so that it is destroyed after it: the connection closes while the cluster
  // still exists.
  std::unique_ptr<test::PgCluster> cluster;
  if (url.isEmpty()) {
    cluster = std::make_unique<test::PgCluster>();
    if (cluster->start() &&
        cluster->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE qivbench"))) {
      url = cluster->url(QStringLiteral("qivbench"));
    } else {
      std::printf(
          "PostgreSQL runs skipped: no server configured (--url URL) and no cluster of "
          "its own: %s\n",
          qPrintable(cluster->why()));
      // Only after the message, which still needs why(). The URL stays empty, and that skips the
      // connection below.
      cluster.reset();
    }
  }
  std::unique_ptr<PgConnection> pg;
  if (!url.isEmpty()) {
    try {
      pg = std::make_unique<PgConnection>(PgConnection::open(url));
      setupLogStore(*pg);
      // The span holds every date makeLog writes, in March alone or over the whole of 2024.
      addLogMonths(*pg, QStringLiteral("2024-01-01"), QStringLiteral("2025-01-01"));
    } catch (const LogStoreError& e) {
      std::printf("PostgreSQL runs skipped: %s\n", e.what());
      // From here on a null pg is what turns off each PostgreSQL step; the SQLite runs go on.
      pg.reset();
    }
  }

  QTemporaryDir dir;
  Database db = Database::open(dir.filePath(QStringLiteral("qiv.db")));
  makeTables(db);
  LogStoreTarget sqlite;
  LogStoreTarget shared;
  shared.postgres = true;
  shared.url = url;
  const int parallel = 4;

  std::printf("%12s %10s %10s %10s %10s %10s %10s\n", "records", "sqlite s", "pg 1 s", "pg 4 s",
              "pg1/sqlite", "pg4/sqlite", "pg4/pg1");
  // Times of the first size, for SQLite, one connection and four. Every later size is compared
  // with these, not with the size before it.
  double base[3] = {0, 0, 0};
  long baseN = 0;
  for (long n : sizes) {
    const auto t0 = std::chrono::steady_clock::now();
    makeLog(db, pg.get(), n);
    std::fprintf(stderr, "%ld records made in %.1f s\n", n, seconds(t0));
    const Timing lite = bill(db, sqlite, 1);
    Timing one, four;
    if (pg) {
      one = bill(db, shared, 1);
      four = bill(db, shared, parallel);
      // Times are worth comparing only when all three runs billed the same, so a difference ends
      // the program with status 1.
      if (one.output != lite.output || four.output != lite.output) {
        std::printf("the runs disagree on %ld records\n", n);
        return 1;
      }
    }
    // Without PostgreSQL the first two ratios are zero divided by the SQLite time, but the last
    // would be zero by zero, hence its guard.
    std::printf("%12ld %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f\n", n, lite.seconds, one.seconds,
                four.seconds, one.seconds / lite.seconds, four.seconds / lite.seconds,
                pg ? four.seconds / one.seconds : 0.0);
    if (baseN == 0) {
      baseN = n;
      base[0] = lite.seconds;
      base[1] = one.seconds;
      base[2] = four.seconds;
    } else {
      // After a first size of 100,000, a size of 1,000,000 prints x10.0 records; a time that grows
      // in step with the log shows about x10 as well.
      std::printf("%12s x%.1f records: sqlite x%.2f, pg 1 x%.2f, pg 4 x%.2f\n", "growth",
                  double(n) / double(baseN), lite.seconds / base[0],
                  pg ? one.seconds / base[1] : 0.0, pg ? four.seconds / base[2] : 0.0);
    }
    std::fflush(stdout);
  }

  if (year > 0) {
    Timing alone[3], inYear[3];
    // The first pass makes M records in March, the second 12 M over the year, of which M fall in
    // March. The records differ between the passes, so outputs are compared only within a pass.
    for (int pass = 0; pass < 2; ++pass) {
      makeLog(db, pg.get(), pass == 0 ? year : year * 12, pass == 1);
      Timing* t = pass == 0 ? alone : inYear;
      t[0] = bill(db, sqlite, 1);
      if (pg) {
        t[1] = bill(db, shared, 1);
        t[2] = bill(db, shared, parallel);
        if (t[1].output != t[0].output || t[2].output != t[0].output) {
          std::printf("the runs disagree on March of the year\n");
          return 1;
        }
      }
    }
    // A factor near 1 means that the other eleven months add little to the time of billing March.
    std::printf(
        "March, %ld records, alone / in a year of %ld: sqlite %.2f / %.2f s (x%.2f), "
        "pg 1 %.2f / %.2f s (x%.2f), pg 4 %.2f / %.2f s (x%.2f)\n",
        year, year * 12, alone[0].seconds, inYear[0].seconds, inYear[0].seconds / alone[0].seconds,
        alone[1].seconds, inYear[1].seconds, pg ? inYear[1].seconds / alone[1].seconds : 0.0,
        alone[2].seconds, inYear[2].seconds, pg ? inYear[2].seconds / alone[2].seconds : 0.0);
  }
  return 0;
}
