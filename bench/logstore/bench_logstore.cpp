// bench_logstore [--url URL] [N]: a Squid log of N lines (default 2,000,000)
// over the seven days from 2024-03-04, imported into a temporary qiv.db and
// into a PostgreSQL log store, then read and billed from both, in one run,
// with the ratios side by side:
//   - the import through COPY against the import into qiv.db;
//   - the log read on four connections and the bill from the store over a
//     period with no record, one hour, one day and the week: the hour and the
//     day as parts of the week, with and without the cost of the empty period;
//   - the bill and the traffic report of each period from the store on four
//     connections against those of the same rows from qiv.db (also on four).
// Each time is the median of three runs. The PostgreSQL runs use the store at
// URL (a database this program may fill), or else a throw-away cluster of its
// own; with neither the program says so and stops.
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bench/BenchTables.h"
#include "bench/BenchTiming.h"
#include "billing/FeeComputation.h"
#include "billing/FeeFunctions.h"
#include "import/SquidImporter.h"
#include "logstore/LogStoreSetup.h"
#include "logstore/PgBilling.h"
#include "logstore/PgConnection.h"
#include "logstore/PgImporter.h"
#include "logstore/PgLogSnapshot.h"
#include "store/Database.h"
#include "tests/support/PgCluster.h"
#include "traffic/TrafficReport.h"

using namespace qiv;
using bench::seconds;

namespace {

constexpr qint64 kMonday = 1'709'510'400;  // 2024-03-04 00:00:00 UTC
constexpr int kConnections = 4;

// N lines in time order over the week, as Squid writes them.
void writeLog(const QString& path, long n) {
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return;
  std::mt19937_64 rng(4);
  QByteArray buf;
  char line[512];
  for (long i = 0; i < n; ++i) {
    const qint64 ms = qint64(i) * 7 * 86'400'000 / n;
    const qint64 elapsed = rng() % 20 == 0 ? qint64(rng() % 10'800'000) : qint64(rng() % 60'000);
    const int len = std::snprintf(
        line, sizeof line,
        "%lld.%03d %6lld 10.0.%d.%d TCP_MISS/200 %llu GET http://site%d.example.com/ user%d "
        "HIER_DIRECT/10.%d.%d.%d text/html\n",
        static_cast<long long>(kMonday + ms / 1000), int(ms % 1000),
        static_cast<long long>(elapsed), int(rng() % 200), int(rng() % 250),
        static_cast<unsigned long long>(rng() % 2'000'000), int(rng() % 3000), int(rng() % 500),
        int(rng() % 240), int(rng() % 256), int(rng() % 256));
    buf.append(line, len);
    if (buf.size() > (1 << 22)) {
      out.write(buf);
      buf.clear();
    }
  }
  out.write(buf);
}

double median(const std::function<void()>& run) {
  double t[3];
  for (double& x : t) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    x = seconds(t0);
  }
  std::sort(t, t + 3);
  return t[1];
}

PeriodTexts texts(int day, int hour, int endDay, int endHour) {
  const QDate d(2024, 3, 4);
  PeriodTexts t;
  t[PeriodTexts::StartDate] = d.addDays(day).toString(Qt::ISODate);
  t[PeriodTexts::StartTime] = QStringLiteral("%1:00:00").arg(hour);
  t[PeriodTexts::EndDate] = d.addDays(endDay).toString(Qt::ISODate);
  t[PeriodTexts::EndTime] = QStringLiteral("%1:00:00").arg(endHour);
  return t;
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

// Every record of the period, read on the snapshot's connections at once.
qint64 readAll(const QString& url, PeriodKeys period) {
  PgConnection logConnection = PgConnection::open(url);
  PgLogSnapshot log(logConnection);
  log.open(period, LogSnapshot::Rows::Charged, kConnections);
  std::vector<qint64> counts(size_t(log.connections()));
  std::vector<std::thread> threads;
  for (int c = 0; c < log.connections(); ++c) {
    threads.emplace_back([&, c] {
      for (int p = c; p < log.pieces(); p += log.connections()) {
        auto src = log.piece(c, p);
        LogRecord r;
        while (src->next(r)) ++counts[size_t(c)];
      }
    });
  }
  for (auto& t : threads) t.join();
  qint64 n = 0;
  for (qint64 c : counts) n += c;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString url;
  if (args.size() >= 2 && args[0] == QLatin1String("--url")) {
    url = args[1];
    args = args.mid(2);
  }
  const long n = args.isEmpty() ? 2'000'000 : args[0].toLong();

  std::unique_ptr<test::PgCluster> cluster;
  if (url.isEmpty()) {
    cluster = std::make_unique<test::PgCluster>();
    if (!cluster->start() ||
        !cluster->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE qivbench"))) {
      std::printf("no PostgreSQL server (--url URL) and no cluster of its own: %s\n",
                  qPrintable(cluster->why()));
      return 1;
    }
    url = cluster->url(QStringLiteral("qivbench"));
  }

  QTemporaryDir dir;
  const QString logPath = dir.filePath(QStringLiteral("access.log"));
  writeLog(logPath, n);
  Database db = Database::open(dir.filePath(QStringLiteral("qiv.db")));
  bench::makeTables(db);
  SquidImportOptions options;
  options.utc = true;

  auto t0 = std::chrono::steady_clock::now();
  {
    SquidImporter importer(db, options);
    importer.run({logPath});
  }
  const double liteImport = seconds(t0);
  PgConnection pg = PgConnection::open(url);
  setupLogStore(pg);
  t0 = std::chrono::steady_clock::now();
  {
    PgImporter importer(pg, options, QStringLiteral("bench"));
    importer.run({logPath});
  }
  const double pgImport = seconds(t0);
  pg.exec(QStringLiteral("ANALYZE qiv.proxy"));
  std::printf(
      "%ld lines over 7 days; import: qiv.db %.2f s, store (COPY) %.2f s, store/qiv.db %.2f\n", n,
      liteImport, pgImport, pgImport / liteImport);

  LogStoreTarget sqlite;
  LogStoreTarget shared;
  shared.postgres = true;
  shared.url = url;
  SilentPrompter quiet;
  auto bill = [&](const LogStoreTarget& target, PeriodKeys period) {
    FeeComputation fc(db, period, quiet);
    const std::unique_ptr<LogSnapshot> log = logSnapshotsOf(target)(db);
    fc.ScanLog(*log, kConnections);
  };

  auto traffic = [&](const LogStoreTarget& target, const PeriodTexts& period) {
    traffic::TrafficLimits limits;
    limits.readers = kConnections;
    if (!target.postgres) return buildTrafficReport(db, period, false, limits).total.requests;
    PgConnection c = PgConnection::open(target.url);
    PgLogSnapshot log(c);
    return buildTrafficReport(db, period, false, limits, &log).total.requests;
  };

  struct Period {
    const char* name;
    PeriodTexts texts;
  };
  const Period periods[] = {
      {"empty", texts(-1000, 0, -999, 0)},
      {"hour", texts(2, 10, 2, 11)},
      {"day", texts(2, 0, 3, 0)},
      {"week", texts(0, 0, 7, 0)},
  };
  double read[4], pgBill[4], liteBill[4], pgTraffic[4], liteTraffic[4];
  std::printf("%8s %10s %10s %10s %10s %8s %10s %10s %8s\n", "period", "records", "pg read",
              "pg bill", "db bill", "pg/db", "pg report", "db report", "pg/db");
  for (int i = 0; i < 4; ++i) {
    const PeriodKeys keys = periodKeys(periods[i].texts);
    qint64 records = 0;
    read[i] = median([&] { records = readAll(url, keys); });
    QString pgOut, liteOut;
    pgBill[i] = median([&] { bill(shared, keys); });
    pgOut = outputText(db);
    liteBill[i] = median([&] { bill(sqlite, keys); });
    liteOut = outputText(db);
    qint64 pgRequests = 0, liteRequests = 0;
    pgTraffic[i] = median([&] { pgRequests = traffic(shared, periods[i].texts); });
    liteTraffic[i] = median([&] { liteRequests = traffic(sqlite, periods[i].texts); });
    if (pgOut != liteOut || pgRequests != liteRequests) {
      std::printf("the stores disagree over the %s\n", periods[i].name);
      return 1;
    }
    std::printf("%8s %10lld %10.3f %10.3f %10.3f %8.2f %10.3f %10.3f %8.2f\n", periods[i].name,
                static_cast<long long>(records), read[i], pgBill[i], liteBill[i],
                pgBill[i] / liteBill[i], pgTraffic[i], liteTraffic[i],
                pgTraffic[i] / liteTraffic[i]);
    std::fflush(stdout);
  }
  auto part = [](const double* t, int i) {
    return std::make_pair(t[i] / t[3], (t[i] - t[0]) / (t[3] - t[0]));
  };
  for (int i = 1; i <= 2; ++i) {
    const auto r = part(read, i);
    const auto b = part(pgBill, i);
    const auto t = part(pgTraffic, i);
    std::printf(
        "%s / week in the store: read %.3f (less the empty period %.3f), bill %.3f (%.3f), "
        "report %.3f (%.3f)\n",
        periods[i].name, r.first, r.second, b.first, b.second, t.first, t.second);
  }
  std::printf("week, on %d connections: store / qiv.db: bill %.2f, traffic report %.2f\n",
              kConnections, pgBill[3] / liteBill[3], pgTraffic[3] / liteTraffic[3]);
  return 0;
}
