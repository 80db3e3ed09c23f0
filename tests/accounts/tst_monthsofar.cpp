// The month so far: a billing run of its own over the rows not yet counted,
// always equal to billing the open period whole, and output left alone.
#include <QtTest>

#include "accounts/Ledger.h"
#include "accounts/Members.h"
#include "accounts/Money.h"
#include "accounts/MonthSoFar.h"
#include "billing/FeeComputation.h"
#include "tests/billing/BillingFixture.h"

using namespace qiv;
using namespace qiv::accounts;

namespace {

const QDate kToday(2026, 3, 20);

struct Fixture : test::BillingFixture {
  Fixture() {
    addRange("10.0.0.0", "10.255.255.255", 3, 7, 0, 1);
    addRange("0.0.0.0", "255.255.255.255", 11, 13, 17, 3);
    addZone("00:00:00", "08:00:00", 5, 2, 3);
    addZone("08:00:00", "23:59:59", 9, 3, 3);
    addZone("00:00:00", "23:59:59", 1, 1, 1);
    addGroup("staff", "alice");
    addGroup("staff", "bob");
    // The result of another run, which the month so far must leave alone.
    db.exec(QStringLiteral("INSERT INTO output (Name, TotalFee) VALUES ('keep', 1.5)"));
  }
  int n = 0;
  int copies = 0;
  // A request of a user in a month, varied enough to cross zones.
  void request(const char* user, int month, int day) {
    ++n;
    addLog(QDate(2026, month, day).toString(Qt::ISODate),
           QTime(0, 0).addSecs((n * 7919) % 86400).toString("HH:mm:ss"), user,
           n % 3 ? QStringLiteral("93.184.216.%1").arg(n % 250) : QStringLiteral("10.1.2.3"),
           (n * 104729) % 9000000, n * 1234567 % 5000000, n * 7654321 % 9000000);
  }
  // Billing the open period whole, as the bill would, in fen per member.
  QHash<QString, qint64> billed() {
    SilentPrompter quiet;
    // The reference run bills a copy, so that nothing here changes.
    const QString copy = env.root() + QStringLiteral("/copy%1.db").arg(++copies);
    db.exec(QStringLiteral("VACUUM INTO '%1'").arg(copy));
    Database other = Database::open(copy);
    FeeComputation run(other, openPeriod(other, kToday), quiet);
    run.ScanLog();
    QHash<QString, qint64> out;
    for (const UserTotals& u : run.users()) {
      if (!u.nullName) out[Members::key(QString::fromStdString(u.name))] += feeToFen(u.totalFee);
    }
    return out;
  }
  void expectBilled(const char* where) {
    const auto got = monthCharges(db);
    const auto want = billed();
    QVERIFY2(!want.isEmpty(), where);
    QVERIFY2(got == want, where);
    Statement keep = db.prepare(QStringLiteral("SELECT group_concat(Name) FROM output"));
    QVERIFY(keep.step());
    QCOMPARE(keep.text(0), "keep");
  }
};

}  // namespace

class TestMonthSoFar : public QObject {
  Q_OBJECT

 private slots:
  void countsOnlyNewRows() {
    Fixture fx;
    for (int i = 0; i < 40; ++i) fx.request(i % 2 ? "alice" : "bob", i % 5 ? 3 : 2, 1 + i % 19);
    auto u = updateMonthSoFar(fx.db, kToday);
    QVERIFY(u.recounted);
    QCOMPARE(u.read, 40);
    fx.expectBilled("first");
    for (int i = 0; i < 7; ++i) fx.request("alice", 3, 19);
    u = updateMonthSoFar(fx.db, kToday);
    QVERIFY(!u.recounted);
    QCOMPARE(u.read, 7);
    fx.expectBilled("after new rows");
    u = updateMonthSoFar(fx.db, kToday);
    QCOMPARE(u.read, 0);
    fx.expectBilled("nothing new");
  }

  // Whatever another program does to the log, the sums stay those of
  // billing the period whole: each change either adds rows after the ones
  // counted or makes the month be counted again.
  void changesByOthers_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("recount");
    QTest::newRow("rows written by another program")
        << "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime,"
           " bytessent, bytesrecvd) VALUES ('2026-03-05', '10:00:00', 'alice', '1.2.3.4', 60000,"
           " 5000000, 1)"
        << false;
    QTest::newRow("an old row deleted") << "DELETE FROM proxy WHERE rowid = 3" << true;
    QTest::newRow("the last counted row deleted and written again")
        << "DELETE FROM proxy WHERE rowid = (SELECT max(rowid) FROM proxy);"
           " INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime,"
           " bytessent, bytesrecvd) VALUES ('2026-03-06', '11:00:00', 'bob', '1.2.3.4', 1, 1, 1)"
        << true;
    QTest::newRow("an old row changed")
        << "UPDATE proxy SET bytessent = 99999999 WHERE rowid = 5" << true;
    QTest::newRow("a row put below the counted ones")
        << "DELETE FROM proxy WHERE rowid = 2; INSERT INTO proxy (rowid, logdate, logtime,"
           " clientusername, DestHostIP, Processingtime, bytessent, bytesrecvd) VALUES (2,"
           " '2026-03-07', '12:00:00', 'alice', '1.2.3.4', 1, 7777777, 1)"
        << true;
    QTest::newRow("a rate changed") << "UPDATE IPZone SET SendFee = 100 WHERE Type = 3" << true;
    QTest::newRow("a member moved to another group")
        << "UPDATE groups SET \"group\" = 'guests' WHERE name = 'bob'" << true;
  }
  void changesByOthers() {
    QFETCH(QString, sql);
    QFETCH(bool, recount);
    Fixture fx;
    for (int i = 0; i < 20; ++i) fx.request(i % 3 ? "alice" : "bob", 3, 1 + i);
    updateMonthSoFar(fx.db, kToday);
    {
      Database other = Database::open(fx.db.path());
      other.exec(sql);
    }
    fx.request("bob", 3, 18);
    const auto u = updateMonthSoFar(fx.db, kToday);
    QCOMPARE(u.recounted, recount);
    fx.expectBilled("after the change");
  }

  // A row written after the counted ones and then moved into a gap below
  // them (its rowid changed) is counted once.
  void rowMovedBelow() {
    Fixture fx;
    for (int i = 0; i < 20; ++i) fx.request(i % 3 ? "alice" : "bob", 3, 1 + i);
    fx.db.exec(QStringLiteral("DELETE FROM proxy WHERE rowid = 4"));
    updateMonthSoFar(fx.db, kToday);
    {
      Database other = Database::open(fx.db.path());
      other.exec(QStringLiteral(
          "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime,"
          " bytessent, bytesrecvd) VALUES ('2026-03-08', '12:00:00', 'bob', '1.2.3.4', 1,"
          " 5555555, 1); UPDATE proxy SET rowid = 4 WHERE rowid = (SELECT max(rowid) FROM proxy)"));
    }
    QVERIFY(updateMonthSoFar(fx.db, kToday).recounted);
    fx.expectBilled("after the move");
  }

  // Rows deleted and counted again leave gaps; VACUUM then renumbers the
  // rows behind the counted mark without a trigger seeing it.
  void vacuumRenumbers() {
    Fixture fx;
    for (int i = 0; i < 20; ++i) fx.request(i % 3 ? "alice" : "bob", 3, 1 + i);
    fx.db.exec(QStringLiteral("DELETE FROM proxy WHERE rowid BETWEEN 2 AND 6"));
    updateMonthSoFar(fx.db, kToday);
    fx.db.exec(QStringLiteral("VACUUM"));
    for (int i = 0; i < 6; ++i) fx.request("bob", 3, 18);
    QVERIFY(updateMonthSoFar(fx.db, kToday).recounted);
    fx.expectBilled("after VACUUM");
  }

  // A closing moves the start of the open period; a new month starts afresh.
  void periodMoves() {
    Fixture fx;
    for (int i = 0; i < 30; ++i) fx.request(i % 2 ? "alice" : "bob", 3, 1 + i % 19);
    updateMonthSoFar(fx.db, kToday);
    PeriodTexts t;
    t[0] = "2026-02-28";
    t[1] = "23:59:59";
    t[2] = "2026-03-10";
    t[3] = "00:00:00";
    Ledger(fx.db).close(t, "op");
    QVERIFY(updateMonthSoFar(fx.db, kToday).recounted);
    fx.expectBilled("after a closing");
    const PeriodKeys keys = openPeriod(fx.db, kToday);
    QCOMPARE(keys.start,
             periodKeys(PeriodTexts{{"2026-03-09", "23:59:59", "2026-04-01", "00:00:00"}}).start);
  }
};

QTEST_GUILESS_MAIN(TestMonthSoFar)
#include "tst_monthsofar.moc"
