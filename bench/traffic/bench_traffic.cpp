// bench_traffic [N]: makes a log of N records (default 1,000,000) with host
// names, result codes and denied requests in a temporary qiv.db and times, in
// one run, the billing run and the traffic report of the same period (the
// report read from the log and output, and its page built), with the peak
// memory of each. The report is also made over a quarter of the period, to
// show that its memory does not follow the number of records.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "billing/FeeComputation.h"
#include "billing/Period.h"
#include "store/Database.h"
#include "traffic/TrafficHtml.h"
#include "traffic/TrafficReport.h"

using namespace qiv;

namespace {

class QuietPrompter final : public Prompter {
 public:
  void message(const QString&, const QString&, Icon) override {}
  int choose(const QString&, const QString&, Icon, const QStringList&) override { return 1; }
  bool askYesNo(const QString&, const QString&, Icon) override { return false; }
  std::optional<QString> input(const QString&, const QString&, const QString&) override {
    return std::nullopt;
  }
  void beep() override {}
  void setBusy(bool) override {}
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long peakKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void makeTables(Database& db) {
  Transaction tx(db);
  for (int i = 0; i < 49; ++i) {
    Statement st = db.prepare(QStringLiteral(
        "INSERT INTO IPZone (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    st.bindText(1, QStringLiteral("10.%1.0.0").arg(i * 4));
    st.bindText(2, QStringLiteral("10.%1.255.255").arg(i * 4 + 1));
    st.bindInt64(3, i % 5).bindInt64(4, i % 7).bindInt64(5, i % 3).bindInt64(6, 1 + i % 2);
    st.run();
  }
  db.exec(
      "INSERT INTO IPZone (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type) "
      "VALUES ('0.0.0.0', '255.255.255.255', 5, 3, 0, 3)");
  for (int type = 1; type <= 3; ++type) {
    const char* zones[][2] = {{"00:00:00", "08:00:00"},
                              {"08:00:00", "12:00:00"},
                              {"12:00:00", "18:00:00"},
                              {"18:00:00", "23:59:59"}};
    for (int z = 0; z < 4; ++z) {
      Statement st =
          db.prepare(QStringLiteral("INSERT INTO timezone (StartupTime, EndTime, TimeFee, Rate, "
                                    "Type) VALUES (?1, ?2, ?3, ?4, ?5)"));
      st.bindText(1, QString::fromLatin1(zones[z][0]))
          .bindText(2, QString::fromLatin1(zones[z][1]));
      st.bindInt64(3, z + 1).bindInt64(4, type).bindInt64(5, type);
      st.run();
    }
  }
  for (int u = 0; u < 500; ++u) {
    Statement st =
        db.prepare(QStringLiteral("INSERT INTO groups (\"group\", name) VALUES (?1, ?2)"));
    st.bindText(1, QStringLiteral("group%1").arg(u % 20))
        .bindText(2, QStringLiteral("user%1").arg(u));
    st.run();
  }
  tx.commit();
}

// Sites drawn with a long tail, as real logs have them: a few popular ones
// and many seen once or twice.
void makeLog(Database& db, long n) {
  std::mt19937_64 rng(4);
  Transaction tx(db);
  Statement st = db.prepare(QStringLiteral(
      "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime, "
      "bytessent, bytesrecvd, DestHost, ResultCode, HttpStatus, Denied) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
  sqlite3_stmt* h = st.handle();
  char date[32], time[32], user[32], ip[48], host[64];
  std::uniform_real_distribution<double> unit(0, 1);
  for (long i = 0; i < n; ++i) {
    const int day = int(i * 28 / n);
    std::snprintf(date, sizeof date, "2024-03-%02d", day + 1);
    const int secs = int(rng() % 86400);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", secs / 3600, secs / 60 % 60, secs % 60);
    std::snprintf(user, sizeof user, "user%d", int(rng() % 500));
    const int block = int(rng() % 240);
    std::snprintf(ip, sizeof ip, "10.%d.%d.%d", block, int(rng() % 256), int(rng() % 256));
    const long site = long(std::pow(unit(rng), 3) * 200000);
    std::snprintf(host, sizeof host, "www.site%ld.example.com", site);
    const qint64 ms = rng() % 20 == 0 ? qint64(rng() % 10'800'000) : qint64(rng() % 60'000);
    const bool denied = rng() % 50 == 0;
    sqlite3_bind_text(h, 1, date, -1, SQLITE_STATIC);
    sqlite3_bind_text(h, 2, time, -1, SQLITE_STATIC);
    sqlite3_bind_text(h, 3, user, -1, SQLITE_STATIC);
    if (denied) {
      sqlite3_bind_null(h, 4);
    } else {
      sqlite3_bind_text(h, 4, ip, -1, SQLITE_STATIC);
    }
    sqlite3_bind_int64(h, 5, ms);
    sqlite3_bind_int64(h, 6, qint64(rng() % 20'000));
    sqlite3_bind_int64(h, 7, qint64(rng() % 2'000'000));
    sqlite3_bind_text(h, 8, host, -1, SQLITE_STATIC);
    sqlite3_bind_text(h, 9, denied ? "TCP_DENIED" : "TCP_MISS", -1, SQLITE_STATIC);
    sqlite3_bind_int64(h, 10, denied ? 403 : 200);
    sqlite3_bind_int64(h, 11, denied ? 1 : 0);
    st.run();
    st.reset();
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const long n = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  QTemporaryDir dir;
  if (!dir.isValid() || n <= 0) {
    std::fprintf(stderr, "usage: bench_traffic [N]\n");
    return 2;
  }
  Database db = Database::open(dir.path() + QStringLiteral("/qiv.db"));
  auto t0 = std::chrono::steady_clock::now();
  makeTables(db);
  makeLog(db, n);
  std::printf("records: %ld (made in %.2f s)\n", n, seconds(t0));

  const PeriodTexts whole = period("2024-3-1", "2024-3-29");
  const PeriodTexts quarter = period("2024-3-1", "2024-3-8");
  QuietPrompter prompter;
  double billing = 1e9, report = 1e9, page = 1e9, reportQuarter = 1e9;
  long billingPeak = 0, reportPeak = 0, quarterPeak = 0, start = 0;
  ScanResult r;
  traffic::TrafficReport t;
  qint64 pageBytes = 0;
  {
    // Warms the file cache for all.
    FeeComputation fc(db, periodKeys(whole), prompter);
    fc.ScanLog();
  }
  for (int round = 0; round < 3; ++round) {
    resetPeak();
    start = peakKb();
    t0 = std::chrono::steady_clock::now();
    emptyOutput(db);
    FeeComputation fc(db, periodKeys(whole), prompter);
    r = fc.ScanLog();
    billing = std::min(billing, seconds(t0));
    billingPeak = std::max(billingPeak, peakKb() - start);

    resetPeak();
    start = peakKb();
    t0 = std::chrono::steady_clock::now();
    t = traffic::buildTrafficReport(db, whole, true);
    const double scanned = seconds(t0);
    const QByteArray html = traffic::trafficHtml(t);
    pageBytes = html.size();
    report = std::min(report, seconds(t0));
    page = std::min(page, seconds(t0) - scanned);
    reportPeak = std::max(reportPeak, peakKb() - start);

    resetPeak();
    start = peakKb();
    t0 = std::chrono::steady_clock::now();
    const traffic::TrafficReport q = traffic::buildTrafficReport(db, quarter, false);
    traffic::trafficHtml(q);
    reportQuarter = std::min(reportQuarter, seconds(t0));
    quarterPeak = std::max(quarterPeak, peakKb() - start);
  }
  std::printf("billing run:    %.3f s (%lld matched, %lld users), peak memory +%ld kB\n", billing,
              static_cast<long long>(r.matched), static_cast<long long>(r.users), billingPeak);
  std::printf(
      "traffic report: %.3f s, of which the page %.3f s (%lld requests, %lld sites, "
      "page %lld bytes), peak memory +%ld kB\n",
      report, page, static_cast<long long>(t.total.requests),
      static_cast<long long>(t.distinctSites), static_cast<long long>(pageBytes), reportPeak);
  std::printf("a quarter of the period: %.3f s, peak memory +%ld kB\n", reportQuarter, quarterPeak);
  std::printf("ratio traffic report / billing run: %.2f\n", report / billing);
  return 0;
}
