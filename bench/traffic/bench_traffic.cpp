// bench_traffic [N]: makes a log of N records (default 1,000,000) with host
// names, result codes and denied requests in a temporary qiv.db and times, in
// one run and in turns, the billing run and the traffic report of the same
// period (the report read from the log and output, and its page built), each
// in a process of its own with its peak memory. The report is also made over
// a quarter of the period, and with tight bounds on the distinct sites, to
// show that its memory follows the distinct sites, not the records.
//
// bench_traffic --db FILE [N] keeps the database in FILE (made when missing),
// and bench_traffic --child FILE STEP runs one step alone: for a profiler.
// With QIV_BENCH_SPLIT set, a report step tells on standard error how long
// the report and its page took.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "bench/BenchTables.h"
#include "bench/BenchTiming.h"
#include "billing/FeeComputation.h"
#include "billing/Period.h"
#include "store/Database.h"
#include "traffic/TrafficHtml.h"
#include "traffic/TrafficReport.h"

using namespace qiv;
using bench::makeTables;
using bench::peakKb;
using bench::QuietPrompter;
using bench::seconds;

namespace {

// Sites drawn with a long tail, as real logs have them: a few popular ones
// and many seen once or twice.
void makeLog(Database& db, long n) {
  std::mt19937_64 rng(4);
  Transaction tx(db);
  bench::LogRows rows(db, 2024, 3, "DestHost, ResultCode, HttpStatus, Denied");
  char ip[48], host[64];
  std::uniform_real_distribution<double> unit(0, 1);
  for (long i = 0; i < n; ++i) {
    const int day = int(i * 28 / n);
    const int secs = int(rng() % 86400);
    const int user = int(rng() % 500);
    const int block = int(rng() % 240);
    std::snprintf(ip, sizeof ip, "10.%d.%d.%d", block, int(rng() % 256), int(rng() % 256));
    const long site = long(std::pow(unit(rng), 3) * 200000);
    std::snprintf(host, sizeof host, "www.site%ld.example.com", site);
    const qint64 ms = rng() % 20 == 0 ? qint64(rng() % 10'800'000) : qint64(rng() % 60'000);
    const bool denied = rng() % 50 == 0;
    sqlite3_stmt* h = rows.begin(day + 1, secs, user, denied ? nullptr : ip, ms);
    sqlite3_bind_int64(h, 6, qint64(rng() % 20'000));
    sqlite3_bind_int64(h, 7, qint64(rng() % 2'000'000));
    sqlite3_bind_text(h, 8, host, -1, SQLITE_STATIC);
    sqlite3_bind_text(h, 9, denied ? "TCP_DENIED" : "TCP_MISS", -1, SQLITE_STATIC);
    sqlite3_bind_int64(h, 10, denied ? 403 : 200);
    sqlite3_bind_int64(h, 11, denied ? 1 : 0);
    rows.end();
  }
  tx.commit();
}

PeriodTexts period(const char* start, const char* end) {
  PeriodTexts t;
  t[0] = QString::fromLatin1(start);
  t[1] = QStringLiteral("0:00");
  t[2] = QString::fromLatin1(end);
  t[3] = QStringLiteral("0:00");
  return t;
}

// One measured step in a process of its own, so that its peak memory is its
// own: prints "SECONDS PEAK_KB".
int child(const QString& db, const QString& what) {
  Database d = Database::open(db);
  const PeriodTexts whole = period("2024-3-1", "2024-3-29");
  const PeriodTexts quarter = period("2024-3-1", "2024-3-8");
  traffic::TrafficLimits tight;
  tight.sites = 5'000;
  tight.userSites = 50;
  QuietPrompter prompter;
  const auto t0 = std::chrono::steady_clock::now();
  if (what == QLatin1String("billing")) {
    emptyOutput(d);
    FeeComputation fc(d, periodKeys(whole), prompter);
    fc.ScanLog();
  } else if (what == QLatin1String("idle")) {
    // Only the program and the open database.
  } else {
    const bool all = what.endsWith(QLatin1String("all"));
    const bool bounded = what.startsWith(QLatin1String("bounded"));
    const traffic::TrafficReport r = traffic::buildTrafficReport(
        d, all ? whole : quarter, all && !bounded, bounded ? tight : traffic::TrafficLimits{});
    const auto t1 = std::chrono::steady_clock::now();
    if (!bounded) traffic::trafficHtml(r);
    if (qEnvironmentVariableIsSet("QIV_BENCH_SPLIT")) {
      std::fprintf(stderr, "report %.3f s, page %.3f s\n",
                   std::chrono::duration<double>(t1 - t0).count(), seconds(t1));
    }
  }
  std::printf("%.3f %ld\n", seconds(t0), peakKb());
  return 0;
}

struct Measured {
  double secs = 1e9;
  long kb = 0;
};

Measured measure(const char* self, const QString& db, const char* what, int rounds) {
  Measured m;
  for (int i = 0; i < rounds; ++i) {
    const std::string cmd = std::string(self) + " --child '" + db.toStdString() + "' " + what;
    FILE* p = popen(cmd.c_str(), "r");
    double secs = 0;
    long kb = 0;
    if (!p || std::fscanf(p, "%lf %ld", &secs, &kb) != 2) {
      std::fprintf(stderr, "bench_traffic: the %s step failed\n", what);
      std::exit(1);
    }
    pclose(p);
    m.secs = std::min(m.secs, secs);
    m.kb = std::max(m.kb, kb);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 4 && std::string(argv[1]) == "--child") {
    return child(QString::fromLocal8Bit(argv[2]), QString::fromLatin1(argv[3]));
  }
  int arg = 1;
  QString kept;
  if (argc > 2 && std::string(argv[1]) == "--db") {
    kept = QString::fromLocal8Bit(argv[2]);
    arg = 3;
  }
  const long n = argc > arg ? std::atol(argv[arg]) : 1'000'000;
  QTemporaryDir dir;
  if (!dir.isValid() || n <= 0) {
    std::fprintf(stderr, "usage: bench_traffic [--db FILE] [N]\n");
    return 2;
  }
  const QString path = kept.isEmpty() ? dir.path() + QStringLiteral("/qiv.db") : kept;
  if (kept.isEmpty() || !QFile::exists(kept)) {
    Database db = Database::open(path);
    const auto t0 = std::chrono::steady_clock::now();
    makeTables(db);
    makeLog(db, n);
    db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    std::printf("records: %ld (made in %.2f s)\n", n, seconds(t0));
  }
  measure(argv[0], path, "billing", 1);  // warms the file cache for all
  // Side by side, in turns: the best time and the largest peak of each.
  Measured billing, report;
  for (int round = 0; round < 3; ++round) {
    const Measured b = measure(argv[0], path, "billing", 1);
    const Measured r = measure(argv[0], path, "report-all", 1);
    billing.secs = std::min(billing.secs, b.secs);
    billing.kb = std::max(billing.kb, b.kb);
    report.secs = std::min(report.secs, r.secs);
    report.kb = std::max(report.kb, r.kb);
  }
  const Measured idle = measure(argv[0], path, "idle", 1);
  const Measured quarter = measure(argv[0], path, "report-quarter", 3);
  const Measured boundedQuarter = measure(argv[0], path, "bounded-quarter", 1);
  const Measured boundedAll = measure(argv[0], path, "bounded-all", 1);
  std::printf(
      "each step in a process of its own; peak memory above the %ld kB of a process "
      "that only opens the database\n",
      idle.kb);
  std::printf("billing run:                %.3f s, peak +%ld kB\n", billing.secs,
              billing.kb - idle.kb);
  std::printf("traffic report and page:    %.3f s, peak +%ld kB\n", report.secs,
              report.kb - idle.kb);
  std::printf("ratio traffic report / billing run: %.2f\n", report.secs / billing.secs);
  std::printf("report and page, a quarter of the period: %.3f s, peak +%ld kB\n", quarter.secs,
              quarter.kb - idle.kb);
  std::printf(
      "report bounded to 5,000 sites and 50 per user: a quarter of the period +%ld kB, "
      "all of it +%ld kB\n",
      boundedQuarter.kb - idle.kb, boundedAll.kb - idle.kb);
  return 0;
}
