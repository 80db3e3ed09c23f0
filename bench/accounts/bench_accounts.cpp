// The accounts' two figures, as ratios measured side by side in one run:
//  - the balances of 10,000 members over 24 closed periods and 50,000
//    payments, against the 0.1 s they may take;
//  - the month so far after 100,000 new lines of the log, against billing
//    those lines alone (at most 2 times).
//   bench_accounts [DIR]   (a temporary folder unless given)
#include <QCoreApplication>
#include <QDate>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "accounts/Balances.h"
#include "accounts/MonthSoFar.h"
#include "bench/BenchTables.h"
#include "bench/BenchTiming.h"
#include "billing/FeeComputation.h"
#include "store/Database.h"

using namespace qiv;

namespace {

const QDate kToday(2026, 3, 28);

void fillAccounts(Database& db) {
  Transaction tx(db);
  Statement g = db.prepare(QStringLiteral("INSERT INTO groups (\"group\", name) VALUES (?1, ?2)"));
  for (int m = 0; m < 10000; ++m) {
    g.bindText(1, QStringLiteral("g%1").arg(m % 50)).bindText(2, QStringLiteral("m%1").arg(m));
    g.run();
    g.reset();
  }
  Statement c = db.prepare(QStringLiteral(
      "INSERT INTO closings (StartDate, StartTime, EndDate, EndTime, StartKey, EndKey, ClosedAt)"
      " VALUES ('2020-01-01', '00:00:00', '2020-02-01', '00:00:00', ?1, ?1 + 1, 'x')"));
  Statement l =
      db.prepare(QStringLiteral("INSERT INTO ledger (ClosingID, Name, GroupName, FeeFen, TotalFee) "
                                "VALUES (?1, ?2, ?3, ?4, 0)"));
  for (int p = 1; p <= 24; ++p) {
    c.bindDouble(1, p * 10);
    c.run();
    c.reset();
    for (int m = 0; m < 10000; ++m) {
      l.bindInt64(1, p)
          .bindText(2, QStringLiteral("m%1").arg(m))
          .bindText(3, QStringLiteral("g%1").arg(m % 50));
      l.bindInt64(4, (m * 37 + p) % 5000);
      l.run();
      l.reset();
    }
  }
  Statement pay =
      db.prepare(QStringLiteral("INSERT INTO payments (Name, PayDate, AmountFen, Correction) "
                                "VALUES (?1, '2021-01-01', ?2, 0)"));
  for (int i = 0; i < 50000; ++i) {
    pay.bindText(1, QStringLiteral("m%1").arg((i * 7) % 10000)).bindInt64(2, 100 + i % 900);
    pay.run();
    pay.reset();
  }
  tx.commit();
}

// Lines as an import writes them, in March, of 500 users.
void addLines(Database& db, int from, int count) {
  Transaction tx(db);
  bench::LogRows rows(db, 2026, 3, "Denied");
  char ip[48];
  for (int i = from; i < from + count; ++i) {
    std::snprintf(ip, sizeof ip, "10.%d.%d.%d", (i * 13) % 200, i % 250, i % 7);
    sqlite3_stmt* h =
        rows.begin(1 + (i / 4000) % 27, (i * 37) % 86400, i % 500, ip, (i * 7919) % 600000);
    sqlite3_bind_int64(h, 6, (i * 104729) % 90000);
    sqlite3_bind_int64(h, 7, (i * 31) % 900000);
    sqlite3_bind_int64(h, 8, 0);
    rows.end();
  }
  tx.commit();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir tmp;
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();

  Database acc = Database::open(dir + QStringLiteral("/accounts.db"));
  fillAccounts(acc);
  std::vector<double> balanceTimes;
  for (int round = 0; round < 5; ++round) {
    const auto t = std::chrono::steady_clock::now();
    const auto b = accounts::balances(acc);
    balanceTimes.push_back(bench::seconds(t));
    if (b.size() != 10000) std::fprintf(stderr, "unexpected: %zu balances\n", b.size());
  }
  const double balance = median(balanceTimes);
  std::printf(
      "balances of 10000 members, 24 periods, 50000 payments: %.4f s = %.2f of the 0.1 s allowed\n",
      balance, balance / 0.1);

  // The month so far: 200,000 lines counted already, then 100,000 new ones.
  Database month = Database::open(dir + QStringLiteral("/month.db"));
  bench::makeTables(month);
  addLines(month, 0, 200000);
  accounts::updateMonthSoFar(month, kToday);
  Database alone = Database::open(dir + QStringLiteral("/alone.db"));
  bench::makeTables(alone);
  std::vector<double> ratios;
  for (int round = 0; round < 3; ++round) {
    const int from = 200000 + round * 100000;
    addLines(month, from, 100000);
    alone.exec(QStringLiteral("DELETE FROM proxy"));
    addLines(alone, from, 100000);
    auto t = std::chrono::steady_clock::now();
    const auto u = accounts::updateMonthSoFar(month, kToday);
    const double inc = bench::seconds(t);
    SilentPrompter quiet;
    FeeComputation run(alone, accounts::openPeriod(alone, kToday), quiet);
    t = std::chrono::steady_clock::now();
    run.ScanLog();
    const double bill = bench::seconds(t);
    ratios.push_back(inc / bill);
    std::printf(
        "round %d: month so far %.3f s (%lld lines read%s), billing the lines alone %.3f s: %.2f\n",
        round + 1, inc, static_cast<long long>(u.read), u.recounted ? ", recounted" : "", bill,
        inc / bill);
  }
  std::printf("month so far after 100000 new lines / billing them alone: %.2f (at most 2)\n",
              median(ratios));
  return 0;
}
