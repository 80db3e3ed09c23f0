// The members over their credit limit: the list Squid reads, its changes
// and the command run when it changed.
#include <QtTest>

#include "accounts/AccountsError.h"
#include "accounts/Ledger.h"
#include "accounts/Members.h"
#include "accounts/MonthSoFar.h"
#include "accounts/Overdue.h"
#include "accounts/Payments.h"
#include "accounts/WarningMail.h"
#include "tests/billing/BillingFixture.h"

using namespace qiv;
using namespace qiv::accounts;

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct Fixture : test::BillingFixture {
  QString list = env.root() + "/overdue";
  QString marks = env.root() + "/ran";
  // The command appends a line to a file each time it runs.
  QString command = QStringLiteral("sh \"%1/mark.sh\" \"%2\"").arg(env.root(), marks);
  Fixture() {
    test::TestEnv::writeBytes(env.root() + "/mark.sh", "echo ran >> \"$1\"\n");
    addGroup("staff", "alice");
    addGroup("staff", "bob");
    addGroup("guests", "carol");
    db.exec(
        QStringLiteral("INSERT INTO output (GroupName, Name, TotalFee) VALUES"
                       " ('staff', 'alice', 30), ('staff', 'bob', 5), ('guests', 'carol', 1)"));
    PeriodTexts t{{"2025-12-31", "23:59:59", "2026-02-01", "00:00:00"}};
    Ledger(db).close(t, "op");
    Members::setGroupLimit(db, "staff", 1000);  // 10 yuan of credit; guests prepaid
  }
  int runs() { return int(readAll(marks).count('\n')); }
};

}  // namespace

class TestOverdue : public QObject {
  Q_OBJECT

 private slots:
  void standings() {
    Fixture fx;
    Members::setLimit(fx.db, "bob", 200);
    QHash<QString, Standing> by;
    for (const Standing& s : accounts::standings(fx.db)) by.insert(s.name, s);
    QCOMPARE(by["alice"].available(), -2000);  // −30 + 10
    QCOMPARE(by["bob"].available(), -300);     // own limit 2
    QCOMPARE(by["carol"].available(), -100);   // prepaid
    QVERIFY(by["alice"].over() && by["carol"].over());
  }

  void listAndCommand() {
    Fixture fx;
    auto w = writeOverdue(fx.db, fx.list, fx.command, QDateTime(QDate(2026, 2, 2), QTime(8, 0)));
    QCOMPARE(readAll(fx.list), "alice\ncarol\n");
    QCOMPARE(w.added, QStringList({"alice", "carol"}));
    QCOMPARE(fx.runs(), 1);
    // Nothing changed: the file stays and the command does not run.
    w = writeOverdue(fx.db, fx.list, fx.command);
    QVERIFY(!w.changed);
    QCOMPARE(fx.runs(), 1);
    // A payment takes alice off the list; the command runs once more.
    addPayment(fx.db, {"alice", QDate(2026, 2, 2), 2500, "现金", "", "op"}, QDate(2026, 2, 3));
    w = writeOverdue(fx.db, fx.list, fx.command, QDateTime(QDate(2026, 2, 3), QTime(9, 0)));
    QCOMPARE(readAll(fx.list), "carol\n");
    QCOMPARE(w.removed, QStringList({"alice"}));
    QCOMPARE(fx.runs(), 2);
    Statement st = fx.db.prepare(QStringLiteral(
        "SELECT group_concat(At || ' ' || Name || ' ' || Change || ' ' || BalanceFen || ' ' ||"
        " AvailableFen, '|')"
        " FROM overduechanges ORDER BY ID"));
    QVERIFY(st.step());
    QCOMPARE(st.text(0),
             "2026-02-02 08:00:00 alice added -3000 -2000|2026-02-02 08:00:00 carol added -100 "
             "-100|2026-02-03 09:00:00 alice removed -500 500");
  }

  // Past the warning share: more than share per cent of the credit used.
  void warningShare_data() {
    QTest::addColumn<qint64>("available");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("warned");
    QTest::newRow("79 % used") << qint64(2100) << qint64(10000) << false;
    QTest::newRow("exactly 80 %") << qint64(2000) << qint64(10000) << false;
    QTest::newRow("80.01 %") << qint64(1999) << qint64(10000) << true;
    QTest::newRow("over the limit") << qint64(-5) << qint64(10000) << true;
    QTest::newRow("prepaid, at zero") << qint64(0) << qint64(0) << false;
    QTest::newRow("prepaid, below zero") << qint64(-1) << qint64(0) << true;
    QTest::newRow("credit left over") << qint64(15000) << qint64(10000) << false;
  }
  void warningShare() {
    QFETCH(qint64, available);
    QFETCH(qint64, limit);
    QFETCH(bool, warned);
    QCOMPARE(pastWarning(available, limit, 80), warned);
  }

  // The month so far counts against the limit.
  void monthSoFarCounts() {
    Fixture fx;
    fx.addRange("0.0.0.0", "255.255.255.255", 0, 0, 0, 3);
    fx.addZone("00:00:00", "23:59:59", 1, 1, 3);
    addPayment(fx.db, {"bob", QDate(2026, 2, 2), 1000, "", "", "op"}, QDate(2026, 2, 3));
    writeOverdue(fx.db, fx.list, QString());
    QVERIFY(!readAll(fx.list).contains("bob"));  // 10 − 5 + 10 = 15 left
    fx.addLog("2026-02-10", "12:00:00", "bob", "1.2.3.4", 3600000 * 30);
    updateMonthSoFar(fx.db, QDate(2026, 2, 20));
    writeOverdue(fx.db, fx.list, QString());
    QVERIFY2(readAll(fx.list).contains("bob"), readAll(fx.list).constData());
  }

  // A command that fails is reported and is owed: it runs at the next
  // write even though the list did not change again.
  void failedCommandRunsAgain() {
    Fixture fx;
    QVERIFY_THROWS_EXCEPTION(AccountsError, writeOverdue(fx.db, fx.list, "false"));
    QCOMPARE(readAll(fx.list), "alice\ncarol\n");
    const auto w = writeOverdue(fx.db, fx.list, fx.command);
    QVERIFY(w.changed && w.commandRun);
    QCOMPARE(fx.runs(), 1);
  }

  // A name that would be a comment or two words in Squid's file is not
  // written; the others are, and the write reports it.
  void unfitName() {
    Fixture fx;
    fx.addGroup("guests", "#x y");
    fx.db.exec(QStringLiteral("DELETE FROM output"));
    fx.db.exec(QStringLiteral("INSERT INTO output (Name, TotalFee) VALUES ('#x y', 1)"));
    PeriodTexts t{{"2026-01-31", "23:59:59", "2026-03-01", "00:00:00"}};
    Ledger(fx.db).close(t, "op");
    QVERIFY_THROWS_EXCEPTION(AccountsError, writeOverdue(fx.db, fx.list, QString()));
    QCOMPARE(readAll(fx.list), "alice\ncarol\n");
  }
};

QTEST_GUILESS_MAIN(TestOverdue)
#include "tst_overdue.moc"
