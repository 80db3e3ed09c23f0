// qivctl monthly on a real data folder, mailing through a real SMTP server.
#include <QDate>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "store/Settings.h"
#include "tests/billing/BillingFixture.h"
#include "tests/postmail/SmtpServer.h"
#include "tests/support/ProcessRun.h"

using namespace qiv;

namespace {

using Run = test::ProcessResult;

// Records by the second around the boundaries of February and March 2024
// (a leap year), each with its own bit of bytes, so a sum shows which
// records it took.
struct Record {
  const char* date;
  const char* time;
  const char* user;
  int sent;
};
const Record kRecords[] = {
    {"2024-01-31", "23:59:59", "wang", 1},  // January
    {"2024-02-01", "00:00:00", "wang", 2},  // February from here
    {"2024-02-15", "12:00:00", "li", 4},     {"2024-02-29", "23:59:59", "wang", 8},
    {"2024-03-01", "00:00:00", "wang", 16},  // March from here
    {"2024-03-01", "00:00:00", "li", 32},    {"2024-03-31", "23:59:59", "li", 64},
    {"2024-04-01", "00:00:00", "wang", 128},  // April
};

class Fixture {
 public:
  Fixture() {
    fx.addRange("10.0.0.0", "10.255.255.255", 1000, 0, 0, 1);
    fx.addZone("00:00:00", "23:59:59", 0, 1, 1);
    fx.addGroup("g", "wang");
    fx.addGroup("g", "li");
    for (const Record& r : kRecords) {
      fx.addLog(r.date, r.time, r.user, "10.0.0.1", 1000, r.sent * 1000, 0);
    }
    WriteSetting("qiv", "system", "T1", "计费中心");
    WriteSetting("qiv", "system", "title", "%T1% %sdate% 至 %edate%");
  }

  Run qivctl(const QStringList& args) {
    return test::runProcess(QStringLiteral(QIVCTL_PATH), args, work.path(), 60000);
  }

  // TotalSent per user, in thousands of bytes.
  QMap<QString, int> sent() {
    QMap<QString, int> m;
    for (const QVariantMap& row : fx.output()) {
      m[row["Name"].toString()] = int(row["TotalSent"].toLongLong() / 1000);
    }
    return m;
  }

  test::BillingFixture fx;
  QTemporaryDir work;
};

}  // namespace

class TestMonthly : public QObject {
  Q_OBJECT

 private slots:
  // Two consecutive months add up to the period that spans both: every
  // record on a boundary second is billed in exactly one of them.
  void monthsTileTheTimeLine() {
    Fixture f;
    Run feb = f.qivctl({"monthly", "--month", "2024-02", "--dry-run"});
    QCOMPARE(feb.status, 0);
    QVERIFY2(feb.out.startsWith("monthly: billing 2024-02 (after 2024-01-31 23:59:59, before "
                                "2024-03-01 00:00:00)\n"),
             qPrintable(feb.out));
    QVERIFY2(feb.out.contains("matched 3 records, 2 users"), qPrintable(feb.out));
    // The heading names the calendar month; the saved period keeps the
    // strict bounds.
    QVERIFY2(feb.out.contains("计费中心 2024-02-01 至 2024-02-29\r\n"), qPrintable(feb.out));
    QVERIFY(feb.out.endsWith("monthly: 2024-02 billed; nothing mailed (--dry-run)\n"));
    const QMap<QString, int> february = f.sent();
    QCOMPARE(february, (QMap<QString, int>{{"wang", 2 + 8}, {"li", 4}}));
    QCOMPARE(ReadSetting("qiv", "startup", "date"), QString("2024-01-31"));
    QCOMPARE(ReadSetting("qiv", "end", "date"), QString("2024-03-01"));
    QVERIFY(!QFile::exists(f.work.filePath("temp.txt")));

    QCOMPARE(f.qivctl({"monthly", "--month=2024-03", "--dry-run"}).status, 0);
    const QMap<QString, int> march = f.sent();
    QCOMPARE(march, (QMap<QString, int>{{"wang", 16}, {"li", 32 + 64}}));

    QCOMPARE(f.qivctl({"bill", "2024-01-31", "23:59:59", "2024-04-01", "0:00:00"}).status, 0);
    const QMap<QString, int> both = f.sent();
    for (const QString& user : both.keys()) {
      QCOMPARE(february[user] + march[user], both[user]);
    }
    QCOMPARE(both.size(), 2);
  }

  void refusesWhatIsNoMonth_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("month 13") << QStringList{"monthly", "--month", "2024-13"};
    QTest::newRow("no month") << QStringList{"monthly", "--month", "March"};
    QTest::newRow("day given") << QStringList{"monthly", "--month", "2024-03-01"};
    QTest::newRow("argument") << QStringList{"monthly", "2024-03"};
  }
  void refusesWhatIsNoMonth() {
    QFETCH(QStringList, args);
    Fixture f;
    const Run r = f.qivctl(args);
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains("usage: qivctl monthly"), qPrintable(r.err));
    QCOMPARE(f.fx.output().size(), 0);
    QCOMPARE(ReadSetting("qiv", "startup", "date", "<none>"), QString("<none>"));
  }

  // The unattended run: the month is billed and each user with an address
  // gets the bill.
  void billsAndMails() {
    Fixture f;
    test::SmtpServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    f.fx.db.exec(
        "INSERT INTO emails (name, email) VALUES ('wang', 'wang@example.com'),"
        " ('li', 'li@example.com')");
    const Run r = f.qivctl({"monthly", "--month", "2024-03"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QString());
    QVERIFY2(r.out.contains("matched 3 records, 2 users"), qPrintable(r.out));
    QVERIFY(r.out.contains("wang wang@example.com: sent\n"));
    QVERIFY(r.out.endsWith("monthly: 2024-03 billed and mailed\n"));
    // and closed into the ledger after the mail.
    QVERIFY2(r.out.contains("close: 第1号结账 2024-02-29 23:59:59 — 2024-04-01 00:00:00: 2 行"),
             qPrintable(r.out));
    QVERIFY(server.waitForMessages(2));
    QStringList to;
    for (const test::ReceivedMail& m : server.messages()) {
      to << m.envelopeTo();
      QVERIFY2(m.body.contains("计费中心 2024-03-01 至 2024-03-31"), qPrintable(m.body));
    }
    to.sort();
    QCOMPARE(to, (QStringList{"li@example.com", "wang@example.com"}));
  }

  // A member without an address is noted, the run still succeeds; a second
  // run of the month says when it was done and mails nothing, unless --yes.
  void secondRunSaysItWasDone() {
    Fixture f;
    test::SmtpServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    f.fx.db.exec("INSERT INTO emails (name, email) VALUES ('wang', 'wang@example.com')");
    Run r = f.qivctl({"monthly", "--month", "2024-03"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains("li") && !r.err.contains("wang"), qPrintable(r.err));
    QVERIFY(server.waitForMessages(1));
    // A month mailed in part is not done: a run after a failure tries again.
    QVERIFY(!f.qivctl({"monthly", "--month", "2024-02", "--require-address"})
                 .out.contains("billed and mailed\n"));

    r = f.qivctl({"monthly", "--month", "2024-03"});
    QCOMPARE(r.status, 0);
    const QString today = QDate::currentDate().toString("yyyy-MM-dd");
    QVERIFY2(r.out.startsWith("monthly: 2024-03 was billed and mailed on " + today),
             qPrintable(r.out));
    QVERIFY(r.out.contains("--yes"));
    QCOMPARE(ReadSetting("qiv", "startup", "date"), QString("2024-01-31"));  // not billed again
    QCOMPARE(f.qivctl({"monthly", "--month", "2024-03", "--dry-run"}).status, 0);

    r = f.qivctl({"monthly", "--month", "2024-03", "--yes"});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QVERIFY(r.out.endsWith("monthly: 2024-03 billed and mailed\n"));
    QVERIFY(server.waitForMessages(3));
  }

  // A month without a single request says which store it read and why
  // nothing went out.
  void emptyMonthSaysWhy() {
    Fixture f;
    const Run r = f.qivctl({"monthly", "--month", "2023-06"});
    QCOMPARE(r.status, 3);
    QVERIFY2(r.err.contains("nothing to bill for 2023-06") && r.err.contains("qiv.db") &&
                 r.err.contains("imported"),
             qPrintable(r.err));
    QVERIFY(!r.out.contains("mailed"));
  }

  // No server listens: the run says which bills were not mailed and fails.
  void mailServerDown() {
    Fixture f;
    WriteSetting("qiv", "system", "MailHost",
                 QStringLiteral("127.0.0.1:%1").arg(test::SmtpServer::freePort()));
    f.fx.db.exec("INSERT INTO emails (name, email) VALUES ('wang', 'wang@example.com')");
    const Run r = f.qivctl({"monthly", "--month", "2024-03"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.out.contains("matched 3 records, 2 users"), qPrintable(r.out));
    QVERIFY2(r.err.contains("monthly: 2024-03 was billed, but its bills were not all mailed"),
             qPrintable(r.err));
    QVERIFY(!r.out.contains("billed and mailed"));
  }
};

QTEST_GUILESS_MAIN(TestMonthly)
#include "tst_monthly.moc"
