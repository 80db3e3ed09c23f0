// bench_billing [N]: makes a log of N records (default 1,000,000) in a
// temporary qiv.db and times, in one run, the bare scan of the proxy columns
// through the C API and the whole billing run, with the billing run's peak
// memory.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "billing/FeeComputation.h"
#include "billing/Period.h"
#include "store/Database.h"

using namespace qiv;

namespace {

// Says nothing; the scan's messages are counted only.
class QuietPrompter final : public Prompter {
 public:
  int messages = 0;
  void message(const QString&, const QString&, Icon) override { ++messages; }
  int choose(const QString&, const QString&, Icon, const QStringList&) override {
    ++messages;
    return 0;
  }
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

// Peak resident memory (kB) since the last reset.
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
  // 49 ranges of the cheap and free classes, then the catch-all.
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
      Statement st = db.prepare(
          QStringLiteral("INSERT INTO timezone (StartupTime, EndTime, TimeFee, Rate, Type) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)"));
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

void makeLog(Database& db, long n) {
  std::mt19937_64 rng(4);
  Transaction tx(db);
  Statement st = db.prepare(QStringLiteral(
      "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime, "
      "bytessent, bytesrecvd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  sqlite3_stmt* h = st.handle();
  char date[32], time[32], user[32], ip[48];
  for (long i = 0; i < n; ++i) {
    const int day = int(i * 30 / n);
    std::snprintf(date, sizeof date, "2024-03-%02d", day + 1);
    const int secs = int(rng() % 86400);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", secs / 3600, secs / 60 % 60, secs % 60);
    std::snprintf(user, sizeof user, "user%d", int(rng() % 500));
    // Most requests go to the ranges, the rest to the catch-all.
    const int block = int(rng() % 240);
    std::snprintf(ip, sizeof ip, "10.%d.%d.%d", block, int(rng() % 256), int(rng() % 256));
    // Short requests mostly; one in 20 runs for up to three hours, across
    // zone boundaries and midnight.
    const qint64 ms = rng() % 20 == 0 ? qint64(rng() % 10'800'000) : qint64(rng() % 60'000);
    sqlite3_bind_text(h, 1, date, -1, SQLITE_STATIC);
    sqlite3_bind_text(h, 2, time, -1, SQLITE_STATIC);
    sqlite3_bind_text(h, 3, user, -1, SQLITE_STATIC);
    sqlite3_bind_text(h, 4, ip, -1, SQLITE_STATIC);
    sqlite3_bind_int64(h, 5, ms);
    for (int col = 6; col <= 7; ++col) {
      if (rng() % 20 == 0) {
        sqlite3_bind_text(h, col, "-", 1, SQLITE_STATIC);
      } else {
        sqlite3_bind_int64(h, col, qint64(rng() % 2'000'000));
      }
    }
    st.run();
    st.reset();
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
      sum += sqlite3_column_text(h, col) != nullptr;
      sum += sqlite3_column_bytes(h, col);
    }
    sum += sqlite3_column_int64(h, 4);
    for (int col = 5; col < 7; ++col) {
      if (sqlite3_column_type(h, col) == SQLITE_TEXT) {
        sum += sqlite3_column_bytes(h, col);
      } else {
        sum += sqlite3_column_int64(h, col);
      }
    }
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const long n = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  QTemporaryDir dir;
  if (!dir.isValid() || n <= 0) {
    std::fprintf(stderr, "usage: bench_billing [N]\n");
    return 2;
  }
  Database db = Database::open(dir.path() + QStringLiteral("/qiv.db"));
  auto t0 = std::chrono::steady_clock::now();
  makeTables(db);
  makeLog(db, n);
  std::printf("records: %ld (made in %.2f s)\n", n, seconds(t0));

  bareScan(db);  // warms the file cache for both

  PeriodTexts t;
  t[0] = QStringLiteral("2024-1-1");
  t[1] = QStringLiteral("0:00");
  t[2] = QStringLiteral("2024-12-31");
  t[3] = QStringLiteral("0:00");
  QuietPrompter prompter;
  // Three rounds of both, the best time of each.
  double bare = 1e9;
  double billing = 1e9;
  long sum = 0;
  long before = 0;
  long peak = 0;
  ScanResult r;
  for (int round = 0; round < 3; ++round) {
    t0 = std::chrono::steady_clock::now();
    sum = bareScan(db);
    bare = std::min(bare, seconds(t0));

    resetPeak();
    before = peakKb();
    t0 = std::chrono::steady_clock::now();
    emptyOutput(db);
    FeeComputation fc(db, periodKeys(t), prompter);
    r = fc.ScanLog();
    billing = std::min(billing, seconds(t0));
    peak = std::max(peak, peakKb());
  }

  std::printf("bare scan:   %.3f s (checksum %ld)\n", bare, sum);
  std::printf("billing run: %.3f s (%lld matched, %lld users, %d messages)\n", billing,
              static_cast<long long>(r.matched), static_cast<long long>(r.users),
              prompter.messages);
  std::printf("ratio billing run / bare scan: %.2f\n", billing / bare);
  std::printf("peak memory: %ld kB at the start of a run, %ld kB during it\n", before, peak);
  return 0;
}
