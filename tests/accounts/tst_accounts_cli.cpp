// The accounts through qivctl, on a real data folder: closing and reopening,
// payments typed and read from a file, balances and statements, the list of
// members over their limit with its command, and the warning mails.
#include <QDate>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "store/Settings.h"
#include "tests/billing/BillingFixture.h"
#include "tests/postmail/SmtpServer.h"
#include "tests/support/ProcessRun.h"
#include "tests/traffic/Chromium.h"

using namespace qiv;

namespace {

using Run = test::ProcessResult;

// One closed month: wang owes 30 yuan, li 0.50.
struct Fixture {
  test::BillingFixture fx;
  QTemporaryDir work;
  // Last month, counted from today. addMonths shortens the day where needed, so 31 March still
  // gives February.
  const QString month = QDate::currentDate().addMonths(-1).toString("yyyy-MM");
  Fixture() {
    fx.addRange("0.0.0.0", "255.255.255.255", 0, 0, 0, 3);
    fx.addZone("00:00:00", "23:59:59", 1, 1, 3);
    fx.addGroup("staff", "wang");
    fx.addGroup("staff", "li");
    const QDate first = QDate::currentDate().addMonths(-1).addDays(1 - QDate::currentDate().day());
    // 30 * 3600000 against 1800000 is 60 to 1, the same ratio as the 30.00 and 0.50 yuan expected
    // below. Changing either figure changes the balances in the tests that bill this month.
    fx.addLog(first.addDays(2).toString(Qt::ISODate), "10:00:00", "wang", "1.2.3.4", 30 * 3600000);
    fx.addLog(first.addDays(3).toString(Qt::ISODate), "10:00:00", "li", "1.2.3.4", 1800000);
  }
  Run qivctl(const QStringList& args) {
    return test::runProcess(QStringLiteral(QIVCTL_PATH), args, work.path(), 60000);
  }
  void billAndClose() {
    // close is given no month of its own; this run before it names the month to bill.
    Run r = qivctl({"monthly", "--month", month, "--dry-run"});
    QCOMPARE(r.status, 0);
    r = qivctl({"close"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
  }
  // Returns only the output, so a run that fails shows up as a mismatch in the caller's
  // comparison.
  QString balances() { return qivctl({"balance", "--csv"}).out; }
};

}  // namespace

// Runs the real program and judges it by exit status, output and the files or mails it leaves.
// Each test makes its own Fixture, so it starts from the same two members and nothing closed.
class TestAccountsCli : public QObject {
  Q_OBJECT

 private slots:
  void closeTwiceAndReopen() {
    Fixture f;
    f.billAndClose();
    // Balance is Opening plus Paid minus Charged, here 0.00 + 0.00 - 30.00 = -30.00 for wang. li
    // comes first although wang was added first.
    QCOMPARE(f.balances(),
             "Name,Group,Opening,Paid,Charged,Balance,Limit\r\n"
             "li,staff,0.00,0.00,0.50,-0.50,0.00\r\n"
             "wang,staff,0.00,0.00,30.00,-30.00,0.00\r\n");
    // The month is closed already, so a second close must be refused with a message saying so.
    Run r = f.qivctl({"close"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("已于") && r.err.contains("结账"), qPrintable(r.err));
    r = f.qivctl({"reopen", f.month});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY(f.balances().contains("wang,staff,0.00,0.00,0.00,0.00"));
    // No closed month is left, so reopening again is refused.
    QCOMPARE(f.qivctl({"reopen", f.month}).status, 1);
    QCOMPARE(f.qivctl({"close"}).status, 0);
    // The charge is back at 30.00, not 60.00: reopening had really taken the first one out.
    QVERIFY(f.balances().contains("wang,staff,0.00,0.00,30.00,-30.00"));
  }

  void paymentsAndStatement() {
    Fixture f;
    f.billAndClose();
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    Run r = f.qivctl({"pay", "--note", "现金", "wang", "20"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    r = f.qivctl({"pay", "nobody", "5"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("nobody"), qPrintable(r.err));
    // An amount finer than 0.01 gives status 2, whereas the well-formed payments refused here, for
    // an unknown member and for tomorrow's date, give 1.
    QCOMPARE(f.qivctl({"pay", "wang", "5.001"}).status, 2);
    r = f.qivctl(
        {"pay", "--date", QDate::currentDate().addDays(1).toString(Qt::ISODate), "wang", "5"});
    QCOMPARE(r.status, 1);

    const QString bank = f.work.path() + "/bank.csv";
    test::TestEnv::writeBytes(bank,
                              QString("会员,日期,金额\nli,%1,1\nwang,%1,0\n").arg(today).toUtf8());
    r = f.qivctl({"payments", "import", bank});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(bank + ":3: 金额不能为零"), qPrintable(r.err));
    test::TestEnv::writeBytes(
        bank, QString("会员,日期,金额\nli,%1,1\nwang,%1,-2.5\n").arg(today).toUtf8());
    r = f.qivctl({"payments", "import", bank});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // wang paid 20.00 and the import takes 2.50 back, so Paid is 17.50 and the balance 17.50 -
    // 30.00 = -12.50. For li it is 1.00 - 0.50 = 0.50.
    QCOMPARE(f.balances(),
             "Name,Group,Opening,Paid,Charged,Balance,Limit\r\n"
             "li,staff,0.00,1.00,0.50,0.50,0.00\r\n"
             "wang,staff,0.00,17.50,30.00,-12.50,0.00\r\n");
    QVERIFY(f.qivctl({"payments"}).out.contains(",wang," + today + ",-2.50,,,1,"));

    const QString dir = f.work.path() + "/statements";
    r = f.qivctl({"balance", "wang", "--statement", dir});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QFile csv(dir + "/statement-wang.csv");
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    // The last column is a running balance: -30.00 + 20.00 = -10.00, then -10.00 - 2.50 = -12.50.
    // The negative payment appears under its own label, 冲正.
    QVERIFY2(
        text.endsWith(today + ",缴费 现金,20.00,-10.00\r\n" + today + ",冲正,-2.50,-12.50\r\n"),
        qPrintable(text));
    QFile html(dir + "/statement-wang.html");
    QVERIFY(html.open(QIODevice::ReadOnly));
    QVERIFY(html.readAll().contains("<p id=\"balance\">余额：-12.50 元</p>"));
  }

  // The page of a member whose name holds markup, as a browser shows it: the
  // name is text, and the file name keeps it inside the folder.
  void statementPageInABrowser() {
    if (test::chromiumPath().isEmpty()) QSKIP("chromium is not installed (scripts/packages.txt)");
    Fixture f;
    const QString odd = "<b>a/../x</b>";
    f.fx.addGroup("staff", odd);
    // This member has no traffic and no month is closed, so the balance on the page is the payment
    // alone, 2.50.
    QCOMPARE(f.qivctl({"pay", odd, "2.5"}).status, 0);
    const QString dir = f.work.path() + "/statements";
    QCOMPARE(f.qivctl({"balance", odd, "--statement", dir}).status, 0);
    // %2F is a slash and %2E a dot, so a/../x becomes part of one file name instead of steps in a
    // path.
    const QString page = dir + "/statement-%3Cb%3Ea%2F%2E%2E%2Fx%3C%2Fb%3E.html";
    QVERIFY2(QFile::exists(page), qPrintable(QDir(dir).entryList().join(' ')));
    const auto r =
        test::runChromium(QUrl::fromLocalFile(page).toString(), {"--dump-dom"}, f.work.path());
    QCOMPARE(r.status, 0);
    // --dump-dom prints the page as the browser parsed it. A name taken as text comes out with
    // &lt; and &gt;, while one taken as markup would leave a <b> element, which the next check
    // rules out.
    QVERIFY2(r.out.contains("对账单 &lt;b&gt;a/../x&lt;/b&gt;</h1>"), qPrintable(r.out));
    QVERIFY(!r.out.contains("<b>"));
    QVERIFY(r.out.contains("<p id=\"balance\">余额：2.50 元</p>"));
  }

  void overdueWithCommand() {
    Fixture f;
    f.billAndClose();
    const QString list = f.work.path() + "/overdue";
    const QString marks = f.work.path() + "/ran";
    // The script adds one line per run, so the file of marks tells how often the command was
    // started.
    test::TestEnv::writeBytes(f.work.path() + "/mark.sh", "echo ran >> \"$1\"\n");
    const QString command = QString("sh %1/mark.sh %2").arg(f.work.path(), marks);
    Run r =
        f.qivctl({"overdue", "--group-limit", "staff=1", "--write", list, "--command", command});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // wang has -30.00 + 1.00 = -29.00 available and is listed; li, with -0.50 + 1.00 = 0.50, still
    // has room and is not.
    QCOMPARE(r.out, "wang\t余额 -30.00\t本月至今 0.00\t额度 1.00\t可用 -29.00\t超出额度\n");
    auto read = [](const QString& p) {
      QFile file(p);
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QCOMPARE(read(list), "wang\n");
    QCOMPARE(f.qivctl({"overdue", "--write", list, "--command", command}).status, 0);
    QCOMPARE(read(marks), "ran\n");  // the list did not change
    // Brings wang to -1.00, exactly the limit of 1.00 given above. Reaching the limit is not
    // exceeding it, so the next run that does its work must empty the list.
    QCOMPARE(f.qivctl({"pay", "wang", "29"}).status, 0);
    // The import timer's run: off until the setting says so.
    WriteSetting("qiv", "accounts", "OverdueFile", list);
    WriteSetting("qiv", "accounts", "OverdueCommand", command);
    QCOMPARE(f.qivctl({"overdue", "--after-import"}).status, 0);
    // wang is no longer over the limit, but without AfterImport the run ends with status 0 and
    // leaves the old list alone.
    QCOMPARE(read(list), "wang\n");
    WriteSetting("qiv", "accounts", "AfterImport", "1");
    r = f.qivctl({"overdue", "--after-import"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(read(list), "");
    // The list went from wang to empty, and this change starts the command a second time.
    QCOMPARE(read(marks), "ran\nran\n");
  }

  // The figures of a member's account in the heading of the member's own
  // bill; the whole bill shows nobody's.
  void billPlaceholders() {
    Fixture f;
    const QDate first = QDate::currentDate().addMonths(-1).addDays(1 - QDate::currentDate().day());
    // An earlier month closed: wang owed 4 yuan then, and paid 1 before this month.
    f.fx.db.exec(
        "INSERT INTO closings (StartDate, StartTime, EndDate, EndTime, StartKey, EndKey,"
        " ClosedAt) VALUES ('2000-01-01', '00:00:00', '2000-02-01', '00:00:00', 1, 2, 'x');"
        "INSERT INTO ledger (ClosingID, Name, FeeFen) VALUES (1, 'wang', 400)");
    QCOMPARE(
        f.qivctl({"pay", "--date", first.addDays(-1).toString(Qt::ISODate), "wang", "1"}).status,
        0);
    QCOMPARE(
        f.qivctl({"pay", "--date", first.addDays(5).toString(Qt::ISODate), "wang", "10"}).status,
        0);
    // Each word stands once as a plain label and once between percent signs as the placeholder to
    // be replaced.
    WriteSetting("qiv", "system", "title",
                 "上期余额%上期余额% 本期费用%本期费用% 本期缴费%本期缴费% 本期余额%本期余额%");
    // No close follows, so the bill has to show the charge of a month that is still open.
    QCOMPARE(f.qivctl({"monthly", "--month", f.month, "--dry-run"}).status, 0);
    Run r = f.qivctl({"report", "--each", "wang"});
    // The payment dated before the month goes into the opening balance, -4.00 + 1.00 = -3.00. The
    // one inside it counts for the month: -3.00 - 30.00 + 10.00 = -23.00.
    QVERIFY2(r.out.startsWith("上期余额-3.00 本期费用30.00 本期缴费10.00 本期余额-23.00\r\n"),
             qPrintable(r.out));
    r = f.qivctl({"report"});
    // Without --each there is no single member to take figures from, and each placeholder turns
    // into 没找着.
    QVERIFY2(r.out.startsWith("上期余额没找着 本期费用没找着 本期缴费没找着 本期余额没找着\r\n"),
             qPrintable(r.out));
  }

  // A member past 80 % of the limit gets one warning a period.
  void warningOncePerPeriod() {
    Fixture f;
    f.billAndClose();
    test::SmtpServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // WriteSetting has the value on disk when it returns, so the separate qivctl process started
    // afterwards can read it.
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    f.fx.db.exec(
        "INSERT INTO emails (name, email) VALUES ('wang', 'wang@example.com'),"
        " ('li', 'li@example.com')");
    // wang: −30 of 35 used (86 %); li: −0.50 of 35 (1 %).
    Run r = f.qivctl({"overdue", "--group-limit", "staff=35", "--warn"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY(server.waitForMessages(1));
    QCOMPARE(server.messages().size(), 1);
    QCOMPARE(server.messages()[0].envelopeTo(), QStringList{"wang@example.com"});
    // The mail names what is left of the limit: 35.00 - 30.00 = 5.00.
    QVERIFY2(server.messages()[0].body.contains("可用 5.00 元"),
             qPrintable(server.messages()[0].body));
    r = f.qivctl({"overdue", "--warn"});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // A second mail could arrive after qivctl has ended, so the test gives it time before counting
    // again.
    QTest::qWait(300);
    QCOMPARE(server.messages().size(), 1);
  }
};

// The guiless main creates a QCoreApplication, so the test process itself needs no display.
QTEST_GUILESS_MAIN(TestAccountsCli)
#include "tst_accounts_cli.moc"
