// bench_billing [N...]: for each N (default 1,000,000 and 4,000,000) makes a
// log of N records spread evenly over 7 days in a temporary qiv.db, as qiv's
// import writes them, and for the
// first N once more as another program writes them (Denied Null), and times,
// in one run, the bare scan of the billed proxy columns through the C API,
// the billing run and the traffic report over the whole 7 days, over one day,
// over one hour and over a period before every record (the best of three of
// each), their ratios to the bare scan and to the week (also less the fixed
// cost, the run over no record), the peak memory of each run and on how many
// connections it read. Run it under taskset -c 0 and -c 0,1 for one and two
// cores (bench/figures.sh does all three). Then it puts
// 50,000 address ranges in the same file and times the one-hour run again:
// the difference is what preparing that many ranges adds to a run.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "bench/BenchTables.h"
#include "bench/BenchTiming.h"
#include "billing/FeeComputation.h"
#include "billing/Period.h"
#include "store/Database.h"
#include "traffic/TrafficReport.h"

using namespace qiv;
using bench::addRange;
using bench::makeTables;
using bench::peakKb;
using bench::QuietPrompter;
using bench::resetPeak;
using bench::seconds;

namespace {

// 50,000 more ranges before the catch-all: /24 blocks of 11.0.0.0 on, some
// overlapping the one before.
void makeManyRanges(Database& db) {
  Transaction tx(db);
  db.exec(QStringLiteral("DELETE FROM IPZone WHERE Type = 3"));
  Statement st = db.prepare(
      QStringLiteral("INSERT INTO IPZone (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  for (int i = 0; i < 50'000; ++i) {
    const int a = 11 + i / 65536 % 200;
    const int b = i / 256 % 256;
    const int c = i % 256;
    addRange(st, QStringLiteral("%1.%2.%3.0").arg(a).arg(b).arg(c),
             QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(i % 3 == 0 ? 255 : 127), i % 5,
             i % 7, i % 3, 1 + i % 2);
  }
  addRange(st, QStringLiteral("0.0.0.0"), QStringLiteral("255.255.255.255"), 5, 3, 0, 3);
  tx.commit();
}

void makeLog(Database& db, long n, bool imported) {
  std::mt19937_64 rng(4);
  Transaction tx(db);
  // qiv's import says whether Squid denied the request (here: never).
  bench::LogRows rows(db, 2024, 3, "Denied");
  char ip[48];
  const qint64 span = 7 * 86'400;
  for (long i = 0; i < n; ++i) {
    // In time order, as a log is imported.
    const qint64 at = qint64(i) * span / n;
    const int user = int(rng() % 500);
    // Most requests go to the ranges, the rest to the catch-all.
    const int block = int(rng() % 240);
    std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", rng() % 4 ? 10 : 11, block, int(rng() % 256),
                  int(rng() % 256));
    // Short requests mostly; one in 20 runs for up to three hours, across
    // zone boundaries and midnight.
    const qint64 ms = rng() % 20 == 0 ? qint64(rng() % 10'800'000) : qint64(rng() % 60'000);
    sqlite3_stmt* h = rows.begin(int(at / 86'400) + 1, int(at % 86'400), user, ip, ms);
    for (int col = 6; col <= 7; ++col) {
      if (rng() % 20 == 0) {
        sqlite3_bind_text(h, col, "-", 1, SQLITE_STATIC);
      } else {
        sqlite3_bind_int64(h, col, qint64(rng() % 2'000'000));
      }
    }
    if (imported) {
      sqlite3_bind_int(h, 8, 0);
    } else {
      sqlite3_bind_null(h, 8);
    }
    rows.end();
  }
  tx.commit();
}

// Reads the same columns as the billing run and does nothing with them.
long bareScan(Database& db) {
  Statement st = db.prepare(QStringLiteral(
      "SELECT logdate, logtime, clientusername, DestHostIP, Processingtime, bytessent, "
      "bytesrecvd FROM proxy"));
  sqlite3_stmt* h = st.handle();
  long sum = 0;
  while (sqlite3_step(h) == SQLITE_ROW) {
    for (int col = 0; col < 4; ++col) {
      sqlite3_value* v = sqlite3_column_value(h, col);
      sum += sqlite3_value_text(v) != nullptr;
      sum += sqlite3_value_bytes(v);
    }
    sum += sqlite3_column_int64(h, 4);
    for (int col = 5; col < 7; ++col) {
      sqlite3_value* v = sqlite3_column_value(h, col);
      if (sqlite3_value_type(v) == SQLITE_TEXT) {
        sum += sqlite3_value_bytes(v);
      } else {
        sum += sqlite3_value_int64(v);
      }
    }
  }
  return sum;
}

struct Timed {
  double best = 1e9;
  long peakKb = 0;
  ScanResult result;
};

void billOnce(Database& db, const QStringList& period, QuietPrompter& prompter, Timed& t) {
  PeriodTexts texts;
  for (int i = 0; i < 4; ++i) texts[i] = period[i];
  resetPeak();
  const auto t0 = std::chrono::steady_clock::now();
  FeeComputation fc(db, periodKeys(texts), prompter);
  t.result = fc.ScanLog();
  t.best = std::min(t.best, seconds(t0));
  t.peakKb = std::max(t.peakKb, peakKb());
}

struct TimedReport {
  double best = 1e9;
  long peakKb = 0;
};

void reportOnce(Database& db, const QStringList& period, TimedReport& t) {
  PeriodTexts texts;
  for (int i = 0; i < 4; ++i) texts[i] = period[i];
  resetPeak();
  const auto t0 = std::chrono::steady_clock::now();
  const traffic::TrafficReport r = traffic::buildTrafficReport(db, texts, false);
  t.best = std::min(t.best, seconds(t0));
  t.peakKb = std::max(t.peakKb, peakKb());
  if (r.total.requests < 0) std::printf("?");
}

void runSize(const QString& dirPath, long n, bool imported) {
  const QString path = dirPath + QStringLiteral("/qiv%1%2.db").arg(n).arg(imported ? "" : "-other");
  Database db = Database::open(path);
  auto t0 = std::chrono::steady_clock::now();
  makeTables(db);
  makeLog(db, n, imported);
  std::printf("\n%ld records over 7 days, %s (made in %.1f s)\n", n,
              imported ? "imported by qiv" : "written by another program", seconds(t0));

  bareScan(db);  // warms the file cache for all
  const QStringList whole{"2024-3-1", "0:00", "2024-3-8", "0:00"};
  const QStringList day{"2024-3-4", "0:00", "2024-3-5", "0:00"};
  const QStringList hour{"2024-3-4", "12:00", "2024-3-4", "13:00"};
  // A period before every record: what a run costs whatever its period.
  const QStringList none{"2020-1-1", "0:00", "2020-1-2", "0:00"};
  QuietPrompter prompter;
  double bare = 1e9;
  long sum = 0;
  Timed tw, td, th, tn;
  TimedReport rw, rd, rh, rn;
  // Three rounds, in turns; the best time of each.
  for (int round = 0; round < 3; ++round) {
    t0 = std::chrono::steady_clock::now();
    sum = bareScan(db);
    bare = std::min(bare, seconds(t0));
    billOnce(db, whole, prompter, tw);
    billOnce(db, day, prompter, td);
    billOnce(db, hour, prompter, th);
    billOnce(db, none, prompter, tn);
    reportOnce(db, whole, rw);
    reportOnce(db, day, rd);
    reportOnce(db, hour, rh);
    reportOnce(db, none, rn);
  }
  std::printf("bare scan:            %7.3f s (checksum %ld), %d threads\n", bare, sum,
              QThread::idealThreadCount());
  const struct {
    const char* name;
    const Timed& t;
  } rows[] = {{"whole 7 days", tw}, {"one day", td}, {"one hour", th}, {"no record", tn}};
  // Day and hour less the fixed cost of a run, against the week less it.
  const auto share = [](double part, double week, double fixed) {
    return (part - fixed) / (week - fixed);
  };
  for (const auto& r : rows) {
    std::printf(
        "billing, %-12s %7.3f s  %.3f of the bare scan  %.3f of the whole run (%.3f less the "
        "fixed cost)  peak %ld kB  (%lld matched, %lld users, %d connection%s)\n",
        r.name, r.t.best, r.t.best / bare, r.t.best / tw.best, share(r.t.best, tw.best, tn.best),
        r.t.peakKb, static_cast<long long>(r.t.result.matched),
        static_cast<long long>(r.t.result.users), r.t.result.parts,
        r.t.result.parts == 1 ? "" : "s");
  }
  const struct {
    const char* name;
    const TimedReport& t;
  } reports[] = {{"whole 7 days", rw}, {"one day", rd}, {"one hour", rh}, {"no record", rn}};
  for (const auto& r : reports) {
    std::printf(
        "traffic, %-12s %7.3f s  %.3f of the whole report (%.3f less the fixed cost)  %.3f of "
        "the billing run of the week  peak %ld kB\n",
        r.name, r.t.best, r.t.best / rw.best, share(r.t.best, rw.best, rn.best), r.t.best / tw.best,
        r.t.peakKb);
  }

  makeManyRanges(db);
  Timed many;
  Timed few = th;
  for (int round = 0; round < 3; ++round) billOnce(db, hour, prompter, many);
  std::printf("one hour with 50,001 ranges: %.3f s, %.3f s more than with 50 (%lld matched)\n",
              many.best, many.best - few.best, static_cast<long long>(many.result.matched));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {1'000'000, 4'000'000};
  QTemporaryDir dir;
  if (!dir.isValid() || std::any_of(sizes.begin(), sizes.end(), [](long n) { return n <= 0; })) {
    std::fprintf(stderr, "usage: bench_billing [N...]\n");
    return 2;
  }
  try {
    for (long n : sizes) runSize(dir.path(), n, true);
    runSize(dir.path(), sizes.front(), false);
  } catch (const DbError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
