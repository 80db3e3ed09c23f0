// A bill from a billing fixture, mailed through the real postmail to a real
// SMTP server on loopback, from the logic and from the report window.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "gui/mail/MailFailure.h"
#include "gui/mail/MailSetupFrm.h"
#include "gui/mail/UserMail.h"
#include "gui/ui/Modal.h"
#include "mail/BillText.h"
#include "mail/MailDispatch.h"
#include "mail/MailLauncher.h"
#include "mail/MailRunner.h"
#include "mail/SentBills.h"
#include "store/Codepage.h"
#include "store/Database.h"
#include "store/Recordset.h"
#include "store/Settings.h"
#include "tests/postmail/SmtpServer.h"
#include "tests/support/ReportServices.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Widgets.h"

using namespace qiv;

namespace {

// Brings text from different sources to one form, so a bill can be compared whatever line ends it
// picked up on the way. The pair has to be replaced before the lone carriage return, or each
// "\r\n" would turn into two breaks. Closing breaks are dropped as well: "a\r\nb\r\n" becomes
// "a\nb".
QString unixLines(QString s) {
  s.replace("\r\n", "\n");
  s.replace('\r', '\n');
  while (s.endsWith('\n')) s.chop(1);
  return s;
}

// Counts newline bytes, so a last line without its newline is not counted. A log that cannot be
// opened counts as 0, which lets a test expect 0 when nothing was ever logged.
int logLines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return int(f.readAll().count('\n'));
}

// Keeps what a window hands it to send; the test ends the runs.
class HeldLauncher : public MailLauncher {
 public:
  // Nothing is started here and `done` is not called, so for the window the dispatch stays under
  // way until the test calls finish() with its index.
  void launch(DispatchPlan plan, const QString& period, Done done) override {
    plans << plan;
    periods << period;
    dones << std::move(done);
  }
  // Every pending run of dispatch i accepted, as the senders would report it.
  void finish(int i) {
    // A reference, so the results are written into the stored plan. Runs that are not pending,
    // such as Bob's skipped one, keep their result and still show up in the summary.
    DispatchPlan& plan = plans[i];
    for (MailRun& r : plan.runs) {
      if (r.result == MailRun::Result::Pending) r.result = MailRun::Result::Sent;
    }
    // No runner works on a held plan, so its files have to be removed here; the test later expects
    // no bill-* file in the state directory.
    plan.removeFiles();
    dones[i](plan);
  }

  // The three lists run in parallel: index i in each belongs to the i-th launch.
  QList<DispatchPlan> plans;
  QStringList periods;
  QList<Done> dones;
};

}  // namespace

// One SMTP server serves the whole run, while settings, database and working directory are made
// anew for each test function and each data row. Most tests press buttons in the report window and
// then check three places: what the prompter was asked or told, what the server received, and what
// is left in the state directory.
class TestBillMail : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this once before everything else, including the _data functions, so the server
  // already has its address when a data row asks for it. A failure here keeps the tests from
  // running.
  void initTestCase() {
    QString error;
    QVERIFY2(server_.start(&error), qPrintable(error));
    // The sender is found on PATH, as it would be when installed.
    oldPath_ = qgetenv("PATH");
    // Put in front of the old value, so the postmail just built is found before an installed one.
    qputenv("PATH", QByteArray(POSTMAIL_DIR) + ":" + oldPath_);
  }
  void cleanupTestCase() { qputenv("PATH", oldPath_); }

  // Runs before each test function and again for each data row, so a setting changed by one test
  // does not reach the next.
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    work_ = std::make_unique<QTemporaryDir>();
    oldCwd_ = QDir::currentPath();
    // A file written under a relative name lands in the temporary directory and disappears with
    // it.
    QVERIFY(QDir::setCurrent(work_->path()));
    server_.clearMessages();

    WriteSetting("qiv", "system", "T1", "ACME 网络中心");
    // A backslash followed by a letter, not a control character. The bill text expands it: with
    // the title below, the heading comes out as the name, a lone "\r", then the two dates with
    // blanks between them, as the first test checks.
    WriteSetting("qiv", "system", "sep", "\\t");
    WriteSetting("qiv", "system", "n", "\\n");
    WriteSetting("qiv", "system", "title", "%T1%%n%%sdate%%sep%%edate%");
    WriteSetting("qiv", "system", "MailHost", server_.hostArgument());
    WriteSetting("qiv", "startup", "date", "2024-03-01");
    WriteSetting("qiv", "end", "date", "2024-03-31");

    Database db = Database::open(env_->databasePath());
    // Three rows for three cases: Alice has an address, Bob has none and must be skipped, and
    // carol has an address but a NULL group. The totals agree with the parts, for Alice 10 + 0 + 5
    // = 15 sent and 30000 + 0 + 7000 = 37000 connect.
    db.exec(
        "INSERT INTO output (GroupName, Name, FreeSent, FreeRecvd, FreeConnect, CheapSent,"
        " CheapRecvd, CheapConnect, ExpensiveSent, ExpensiveRecvd, ExpensiveConnect,"
        " TotalSent, TotalRecvd, TotalConnect, TotalFee) VALUES"
        " ('Staff', 'Alice', 10, 20, 30000, 0, 0, 0, 5, 6, 7000, 15, 26, 37000, 12.5),"
        " ('Staff', 'Bob', 1, 2, 3, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0.25),"
        " (NULL, 'carol', 0, 0, 0, 100, 200, 300, 0, 0, 0, 100, 200, 300, 3.5);"
        "INSERT INTO emails (name, email) VALUES"
        " ('Alice', 'alice@example.com'), ('carol', 'carol@example.com');");
  }
  // The working directory is left before it is deleted, since some platforms refuse to remove the
  // current directory of a process.
  void cleanup() {
    QDir::setCurrent(oldCwd_);
    work_.reset();
    env_.reset();
  }

  void billGoesToEveryListedUserWithAnAddress() {
    Database db = Database::open(env_->databasePath());
    Recordset report(db, "Output", RecordsetType::Dynaset);
    const QString bill = generateBillText(report);
    QVERIFY(bill.startsWith("ACME 网络中心\r2024-03-01    2024-03-31\r\n序号  组名"));

    MailDispatch dispatch(env_->databasePath());
    // The runner holds the plan from here on. The results are read through a reference into it, so
    // they are looked at only after waitForFinished() and while the runner is alive.
    MailRunner runner(dispatch.prepare(bill, report), SentBills::currentPeriod());
    runner.start();
    runner.waitForFinished();
    const DispatchPlan& plan = runner.plan();
    // Skipped users stay in the plan, so the runs match the table rows by index: Alice, Bob,
    // carol.
    QCOMPARE(plan.runs.size(), 3);
    QCOMPARE(plan.runs[0].result, MailRun::Result::Sent);
    QCOMPARE(plan.runs[1].result, MailRun::Result::Skipped);  // Bob has no address
    QCOMPARE(plan.runs[2].result, MailRun::Result::Sent);
    QCOMPARE(plan.summary(), QString("已发送 2 人，失败 0 人，跳过 1 人\n没有信箱地址，跳过：Bob"));

    QList<test::ReceivedMail> mails = server_.messages();
    QCOMPARE(mails.size(), 2);
    QStringList recipients;
    for (const auto& m : mails) {
      QCOMPARE(m.envelopeTo().size(), 1);
      recipients += m.envelopeTo();
      QVERIFY2(m.header("To").contains(m.envelopeTo().at(0)), qPrintable(m.header("To")));
      QCOMPARE(m.header("Subject"), QString("Fee Form"));
      QCOMPARE(m.envelopeFrom(), MailSettings::defaultFrom());
      QVERIFY2(m.header("From").contains(MailSettings::defaultFromName()),
               qPrintable(m.header("From")));
      QVERIFY(m.header("From").contains("<billing@localhost>"));
      QCOMPARE(unixLines(m.body), unixLines(bill));
    }
    // Sorted because the test does not depend on which mail arrives first.
    recipients.sort();
    QCOMPARE(recipients, QStringList({"alice@example.com", "carol@example.com"}));
    // One line for each of the two mails sent; Bob's skipped run adds none.
    QCOMPARE(logLines(), 2);
    // The bill files written for the senders must be gone once the runs have ended.
    QCOMPARE(stateBills(), QStringList());
  }

  void reportWindowGeneratesAndMailsWhatItShows() {
    // Declared before the window, so it outlives it and can still answer while the window is being
    // destroyed.
    test::ScriptedPrompter prompter;
    UserMail w(test::reportServices());
    // In this window "Send" generates the bill text and "Command1" mails it, so the second is
    // disabled until the first has been pressed.
    QVERIFY(!test::child<QPushButton>(w, "Command1")->isEnabled());
    QTest::mouseClick(test::child<QPushButton>(w, "Send"), Qt::LeftButton);
    QVERIFY(test::child<QPushButton>(w, "Command1")->isEnabled());
    Database db = Database::open(env_->databasePath());
    Recordset all(db, "Output", RecordsetType::Dynaset);
    // Built apart from the window but from the same table, as the value that both the text box and
    // the mails are compared with.
    const QString bill = generateBillText(all);
    QCOMPARE(unixLines(test::child<QPlainTextEdit>(w, "Text1")->toPlainText()), unixLines(bill));

    // First who gets it and who does not; 取消 sends nothing.
    prompter.answerChoice(1);
    QTest::mouseClick(test::child<QPushButton>(w, "Command1"), Qt::LeftButton);
    const QString preview = prompter.texts(test::ScriptedPrompter::Kind::Choice).value(0);
    QVERIFY2(preview.contains("Alice <alice@example.com>") &&
                 preview.contains("carol <carol@example.com>") &&
                 preview.contains("没有信箱地址") && preview.contains("Bob") &&
                 !preview.contains("按过滤条件"),
             qPrintable(preview));
    // Keeps the event loop running for a moment, so a sender started by mistake would have time to
    // reach the server before the count is checked.
    QTest::qWait(300);
    QCOMPARE(server_.messageCount(), 0);
    QCOMPARE(stateBills(), QStringList());

    // 确定: every recipient gets the bill, the window goes on taking input,
    // and one summary comes when the last run has ended.
    prompter.clear();
    prompter.answerChoice(0);
    QTest::mouseClick(test::child<QPushButton>(w, "Command1"), Qt::LeftButton);
    // The click returns while the senders are still running; this polls and handles events until
    // the summary arrives, for at most 15 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(prompter.texts(test::ScriptedPrompter::Kind::Message).size(), 1,
                              15000);
    // Bob has no address: nothing failed, so no error, and he is named.
    QCOMPARE(prompter.entries().last().caption, QString("请注意"));
    QCOMPARE(prompter.entries().last().icon, Prompter::Icon::Information);
    QCOMPARE(prompter.entries().last().text,
             QString("已发送 2 人，失败 0 人，跳过 1 人\n没有信箱地址，跳过：Bob"));
    QCOMPARE(server_.messageCount(), 2);
    for (const auto& m : server_.messages()) QCOMPARE(unixLines(m.body), unixLines(bill));
    QCOMPARE(stateBills(), QStringList());

    // The same bill again in the same period: asked first, naming when.
    prompter.clear();
    // Two answers in the order they are needed: 确定 for the preview, then no to the question about
    // the repeat. The server count therefore stays at the 2 mails from before.
    prompter.answerChoice(0);
    prompter.answerNo();
    QTest::mouseClick(test::child<QPushButton>(w, "Command1"), Qt::LeftButton);
    const QString again = prompter.texts(test::ScriptedPrompter::Kind::Question).value(0);
    QVERIFY2(again.contains(QDate::currentDate().toString("yyyy-MM-dd")), qPrintable(again));
    QCOMPARE(prompter.entries().last().caption, QString("请选择"));
    QTest::qWait(300);
    QCOMPARE(server_.messageCount(), 2);

    // Filtered and edited: only the rows shown, with the operator's text.
    server_.clearMessages();
    prompter.clear();
    // The filter leaves Bob and carol. Bob still has no address, so carol is the one recipient.
    prompter.answerInput(QString("Name <> 'Alice'"));
    QTest::mouseClick(test::child<QPushButton>(w, "cmdFilter"), Qt::LeftButton);
    // The text is generated again so that it follows the filter. The check looks for "alice" in
    // lower case because that is how the bill prints names.
    QTest::mouseClick(test::child<QPushButton>(w, "Send"), Qt::LeftButton);
    QVERIFY(!test::child<QPlainTextEdit>(w, "Text1")->toPlainText().contains("alice"));
    test::child<QPlainTextEdit>(w, "Text1")->appendPlainText("备注：三月份账单");
    const QString edited =
        test::child<QPlainTextEdit>(w, "Text1")->toPlainText().replace("\n", "\r\n");
    prompter.answerChoice(0);
    QTest::mouseClick(test::child<QPushButton>(w, "Command1"), Qt::LeftButton);
    // The preview says why the others are left out.
    const QString filtered = prompter.texts(test::ScriptedPrompter::Kind::Choice).value(0);
    QVERIFY2(filtered.contains("按过滤条件 (Name <> 'Alice') 只发送给 1/2 人"),
             qPrintable(filtered));
    QTRY_COMPARE_WITH_TIMEOUT(prompter.texts(test::ScriptedPrompter::Kind::Message).size(), 1,
                              15000);
    const QList<test::ReceivedMail> mails = server_.messages();
    QCOMPARE(mails.size(), 1);
    QCOMPARE(mails[0].envelopeTo(), QStringList{"carol@example.com"});
    QCOMPARE(unixLines(mails[0].body), unixLines(edited));
  }

  // The report window and its mail settings dialog start no sender
  // themselves: the launcher handed in gets the runs, and the summary comes
  // when it reports them ended.
  void windowsMailThroughTheLauncherHandedIn() {
    test::ScriptedPrompter prompter;
    HeldLauncher held;
    test::ScriptedSaveDialog save;
    test::RecordingUrlOpener browser;
    // The services are held by the objects above, which are declared first so that they outlive
    // the window.
    UserMail w(ReportServices{held, save, browser});
    QTest::mouseClick(test::child<QPushButton>(w, "Send"), Qt::LeftButton);
    prompter.answerChoice(0);
    QTest::mouseClick(test::child<QPushButton>(w, "Command1"), Qt::LeftButton);
    QCOMPARE(held.plans.size(), 1);
    QStringList names;
    // The launcher is handed the whole plan, Bob's skipped run included, in table order.
    for (const MailRun& r : held.plans[0].runs) names << r.name;
    QCOMPARE(names, (QStringList{"Alice", "Bob", "carol"}));
    QCOMPARE(held.periods[0], SentBills::currentPeriod());
    QTest::qWait(300);
    QCOMPARE(server_.messageCount(), 0);
    QVERIFY(prompter.texts(test::ScriptedPrompter::Kind::Message).isEmpty());
    // The callback runs inside finish(), so the summary can be checked on the next line without
    // waiting.
    held.finish(0);
    QCOMPARE(prompter.texts(test::ScriptedPrompter::Kind::Message),
             QStringList{"已发送 2 人，失败 0 人，跳过 1 人\n没有信箱地址，跳过：Bob"});

    prompter.clear();
    bool disabledWhileRunning = false;
    // The hook stands in for the user while the dialog is open, and its return value is the
    // dialog's result. The casts give each return the same type, which the lambda needs. The
    // button state is only noted here and checked later, since QVERIFY contains a plain `return;`
    // that a lambda returning int cannot hold.
    ui::setModalHook([&](QDialog& d) {
      auto* setup = qobject_cast<MailSetupFrm*>(&d);
      if (!setup) return int(QDialog::Rejected);
      test::child<QLineEdit>(setup, "TestAddress")->setText("operator@example.com");
      QTest::mouseClick(test::child<QPushButton>(setup, "SendTest"), Qt::LeftButton);
      disabledWhileRunning = !test::child<QPushButton>(setup, "SendTest")->isEnabled();
      return int(QDialog::Rejected);
    });
    QTest::mouseClick(test::child<QPushButton>(w, "MailSetup"), Qt::LeftButton);
    // The hook refers to local variables of this test, so it must not stay set after they are
    // gone.
    ui::setModalHook(nullptr);
    QVERIFY(disabledWhileRunning);
    QCOMPARE(held.plans.size(), 2);
    QCOMPARE(held.plans[1].runs.value(0).address, QString("operator@example.com"));
    // A test message carries a null period, whereas a bill carries the current one.
    QVERIFY(held.periods[1].isNull());
    // The dialog has gone by the time the sender ends; its answer still comes.
    held.finish(1);
    QCOMPARE(prompter.texts(test::ScriptedPrompter::Kind::Message).size(), 1);
    QVERIFY(prompter.texts().last().contains("测试邮件已发送到 operator@example.com"));
    QCOMPARE(server_.messageCount(), 0);
    QCOMPARE(stateBills(), QStringList());
  }

  // A recipient the server refuses is named with the server's reason.
  void summaryNamesEveryFailure() {
    // A server of its own that refuses carol. The setting below replaces the shared server's
    // address for this test only, as init() writes it again.
    test::SmtpServer refusing({"carol@example.com"});
    QString error;
    QVERIFY2(refusing.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", refusing.hostArgument());
    test::ScriptedPrompter prompter;
    UserMail w(test::reportServices());
    QTest::mouseClick(test::child<QPushButton>(w, "Send"), Qt::LeftButton);
    prompter.answerChoice(0);
    QTest::mouseClick(test::child<QPushButton>(w, "Command1"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(prompter.texts(test::ScriptedPrompter::Kind::Message).size(), 1,
                              15000);
    const QString summary = prompter.entries().last().text;
    // Fixes the order of the summary: counts, then failures with the server's reason, then the
    // skipped users. The three rows split into 1 sent, 1 failed and 1 skipped.
    QVERIFY2(summary.startsWith(
                 "已发送 1 人，失败 1 人，跳过 1 人\n失败：carol <carol@example.com>：") &&
                 summary.contains("550") && summary.endsWith("没有信箱地址，跳过：Bob"),
             qPrintable(summary));
    // A single failure is enough for the error caption; a dispatch with only skipped users gets
    // 请注意 instead.
    QCOMPARE(prompter.entries().last().caption, QString("错误"));
  }

  // 每人单独账单: each mailbox holds only its owner's line; the choice stays.
  void eachMemberGetsTheirOwnBill() {
    test::ScriptedPrompter prompter;
    {
      // This window is closed before the second one opens, so the second can know the choice only
      // from the stored setting.
      UserMail w(test::reportServices());
      QVERIFY(!test::child<QCheckBox>(w, "EachBill")->isChecked());
      auto* send = test::child<QPushButton>(w, "Command1");
      QVERIFY(!send->isEnabled());
      QTest::mouseClick(test::child<QCheckBox>(w, "EachBill"), Qt::LeftButton);
      // The choice is stored at the click, not when the window closes.
      QCOMPARE(ReadSetting("qiv", "system", "BillMode"), QString("each"));
      // Bills of their own need no 生成Email first; the whole bill does.
      QVERIFY(send->isEnabled());
      QTest::mouseClick(test::child<QCheckBox>(w, "EachBill"), Qt::LeftButton);
      QVERIFY(!send->isEnabled());
      QTest::mouseClick(test::child<QCheckBox>(w, "EachBill"), Qt::LeftButton);
      QVERIFY(send->isEnabled());
      prompter.answerChoice(0);
      QTest::mouseClick(test::child<QPushButton>(w, "Command1"), Qt::LeftButton);
      QVERIFY(prompter.texts(test::ScriptedPrompter::Kind::Choice).value(0).contains("每人单独"));
      QTRY_COMPARE_WITH_TIMEOUT(prompter.texts(test::ScriptedPrompter::Kind::Message).size(), 1,
                                15000);
    }
    const auto mails = server_.messages();
    QCOMPARE(mails.size(), 2);
    for (const auto& m : mails) {
      // The envelope tells whose mail it is, so the order of arrival does not matter. The blanks
      // around the name match its padded column in the bill line. Bob gets no mail, but his line
      // must not turn up in anyone else's either.
      const bool alice = m.envelopeTo().value(0) == "alice@example.com";
      QVERIFY2(m.body.contains(alice ? "  alice     " : "  carol     ") &&
                   !m.body.contains(alice ? "carol" : "alice") && !m.body.contains("bob"),
               qPrintable(m.body));
    }
    UserMail again(test::reportServices());
    QVERIFY(test::child<QCheckBox>(again, "EachBill")->isChecked());
  }

  // A test message to a port where nothing listens: the dialog says it is
  // trying and offers to stop; the end is told in Chinese, with the sender's
  // own words after it, or not at all when the operator stopped it.
  void testMessageToAClosedPort_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("waited for") << false;
    QTest::newRow("cancelled") << true;
  }
  void testMessageToAClosedPort() {
    QFETCH(bool, cancel);
    quint16 port = 0;
    {
      // Listening without naming a port lets the system pick a free one. The probe closes at the
      // end of the block, which leaves a port number where nothing listens.
      QTcpServer probe;
      QVERIFY(probe.listen(QHostAddress::LocalHost));
      port = probe.serverPort();
    }
    WriteSetting("qiv", "system", "MailHost", QString("127.0.0.1:%1").arg(port));
    // Cancelled: tries again long enough to be caught at it.
    WriteSetting("qiv", "system", "MailRetryPause", cancel ? "30" : "0");
    test::ScriptedPrompter prompter;
    {
      MailSetupFrm setup(test::reportServices().mail);
      setup.show();
      test::child<QLineEdit>(setup, "TestAddress")->setText("operator@example.com");
      QTest::mouseClick(test::child<QPushButton>(setup, "SendTest"), Qt::LeftButton);
      auto* status = test::child<QLabel>(setup, "TestStatus");
      auto* stop = test::child<QPushButton>(setup, "CancelTest");
      // The status is set during the click itself, so it is checked without waiting.
      QVERIFY2(status->text().contains(QString("正在连接邮件服务器 127.0.0.1:%1").arg(port)),
               qPrintable(status->text()));
      QVERIFY(stop->isVisible());
      QVERIFY(!test::child<QPushButton>(setup, "SendTest")->isEnabled());
      if (cancel) {
        QTest::qWait(500);  // the first try has failed; the next waits
        QTest::mouseClick(stop, Qt::LeftButton);
        // A cancelled test ends in the status label and opens no box. A failed one does the
        // reverse: the box tells it and the label is emptied.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("测试邮件已取消，没有发出。"), 5000);
        QVERIFY(prompter.entries().isEmpty());
      } else {
        QTRY_COMPARE_WITH_TIMEOUT(prompter.entries().size(), 1, 15000);
        const QString text = prompter.entries()[0].text;
        QVERIFY2(text.startsWith("测试邮件没有发送到 operator@example.com：\n"
                                 "无法连接到邮件服务器") &&
                     text.contains("。\n原话：") && text.contains(QString::number(port)),
                 qPrintable(text));
        QCOMPARE(prompter.entries()[0].caption, QString("错误"));
        QVERIFY(status->text().isEmpty());
      }
      // Both endings must bring the dialog back to rest, with the stop button hidden and a new
      // test possible.
      QVERIFY(!stop->isVisible());
      QVERIFY(test::child<QPushButton>(setup, "SendTest")->isEnabled());
    }
    QCOMPARE(stateBills(), QStringList());
  }

  // Each row pairs the sender's words with the text shown: a Chinese sentence for the kind of
  // failure, then the original words after 原话. A reason that is already Chinese comes back
  // unchanged, with nothing added.
  void failureReasonsInChinese_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");
    QTest::newRow("refused") << "Failed to connect to 127.0.0.1 port 9 after 0 ms: "
                                "Couldn't connect to server"
                             << "无法连接到邮件服务器：该地址和端口上没有邮件服务，或连接被拒绝。"
                                "\n原话：Failed to connect to 127.0.0.1 port 9 after 0 ms: "
                                "Couldn't connect to server";
    QTest::newRow("no answer") << "the mail host did not answer within 30 s"
                               << "邮件服务器在限定的时间内没有回答。\n原话：the mail host did "
                                  "not answer within 30 s";
    QTest::newRow("login refused")
        << "Login denied (server: 535 5.7.8 Authentication credentials invalid)"
        << "邮件服务器拒绝了用户名或密码。\n原话：Login denied (server: 535 5.7.8 "
           "Authentication credentials invalid)";
    QTest::newRow("recipient refused")
        << "Failed sending data to the peer (server: 550 no such user)"
        << "邮件服务器拒绝了这封邮件。\n原话：Failed sending data to the peer (server: 550 no "
           "such user)";
    QTest::newRow("already Chinese") << "无法启动 postmail"
                                     << "无法启动 postmail";
  }
  void failureReasonsInChinese() {
    QFETCH(QString, reason);
    QFETCH(QString, text);
    QCOMPARE(mailFailureText(reason), text);
  }

  // Only a dispatch that can send nothing at all says so, in one 错误 box.
  void reportWindowReportsADispatchThatCannotGoAhead_data() {
    QTest::addColumn<QString>("mailHost");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("previewShown");
    // This host is turned down before the preview appears, so no choice is queued for it. In the
    // other row the preview comes first and the failure shows only when the sender is to be
    // started.
    QTest::newRow("mail host with a blank inside")
        << "mx -fceo@corp" << QByteArray(POSTMAIL_DIR) << false;
    QTest::newRow("no sender to be found")
        << server_.hostArgument() << QByteArray("/nonexistent") << true;
  }
  void reportWindowReportsADispatchThatCannotGoAhead() {
    QFETCH(QString, mailHost);
    QFETCH(QByteArray, path);
    QFETCH(bool, previewShown);
    WriteSetting("qiv", "system", "MailHost", mailHost);
    test::ScriptedPrompter prompter;
    UserMail w(test::reportServices());
    QTest::mouseClick(test::child<QPushButton>(w, "Send"), Qt::LeftButton);
    // Changed only around the click, after the bill has been generated. The message is expected by
    // the time the click returns, as nothing below waits for it.
    qputenv("PATH", path);
    if (previewShown) prompter.answerChoice(0);
    QTest::mouseClick(test::child<QPushButton>(w, "Command1"), Qt::LeftButton);
    // Restored before the checks, because a failing check leaves the function at once and later
    // tests would then find no sender.
    qputenv("PATH", QByteArray(POSTMAIL_DIR) + ":" + oldPath_);
    QCOMPARE(prompter.texts(test::ScriptedPrompter::Kind::Message).size(), 1);
    QCOMPARE(prompter.entries().last().caption, QString("错误"));
    QCOMPARE(prompter.entries().last().icon, Prompter::Icon::Exclamation);
    // Confirms that the queued choice was used, which means the preview did appear in the row that
    // expects it.
    QVERIFY(prompter.drained());
    QCOMPARE(logLines(), 0);
    QCOMPARE(stateBills(), QStringList());
    QCOMPARE(server_.messageCount(), 0);
  }

  // 邮件设置 from the report window: a test message with the settings as
  // typed, the server's answer shown; 确定 keeps them.
  void mailSettingsDialogSendsATestMessage() {
    test::ScriptedPrompter prompter;
    UserMail w(test::reportServices());
    ui::setModalHook([&](QDialog& d) {
      auto* setup = qobject_cast<MailSetupFrm*>(&d);
      if (!setup) return int(QDialog::Rejected);
      // Leaving early sends no test message, so the check on the number of entries after the hook
      // fails and reports it.
      if (test::child<QLineEdit>(setup, "MailHost")->text() != server_.hostArgument())
        return int(QDialog::Rejected);
      test::child<QLineEdit>(setup, "MailFrom")->setText("bills@corp.example");
      test::child<QLineEdit>(setup, "MailSubject")->setText("%SDATE% 账单");
      test::child<QSpinBox>(setup, "MailParallel")->setValue(2);
      test::child<QLineEdit>(setup, "TestAddress")->setText("operator@example.com");
      QTest::mouseClick(test::child<QPushButton>(setup, "SendTest"), Qt::LeftButton);
      // The macro contains a plain `return;`, which does not compile in a lambda returning int, so
      // it gets a small void lambda of its own. On a timeout only that inner lambda is left; the
      // failure is recorded and the dialog is still closed.
      [&] { QTRY_COMPARE_WITH_TIMEOUT(prompter.entries().size(), 1, 15000); }();
      // Pressed after the test message has been answered, so that message went out with the typed
      // values before they were stored.
      QTest::mouseClick(test::child<QPushButton>(setup, "OkBtn"), Qt::LeftButton);
      return setup->result();
    });
    QTest::mouseClick(test::child<QPushButton>(w, "MailSetup"), Qt::LeftButton);
    ui::setModalHook(nullptr);
    QCOMPARE(prompter.entries().size(), 1);
    QVERIFY2(prompter.entries()[0].text.contains("operator@example.com") &&
                 prompter.entries()[0].text.contains("250"),
             qPrintable(prompter.entries()[0].text));
    const auto mails = server_.messages();
    QCOMPARE(mails.size(), 1);
    QCOMPARE(mails[0].envelopeFrom(), QString("bills@corp.example"));
    QCOMPARE(mails[0].envelopeTo(), QStringList{"operator@example.com"});
    QCOMPARE(ReadSetting("qiv", "system", "MailFrom"), QString("bills@corp.example"));
    QCOMPARE(ReadSetting("qiv", "system", "MailSubject"), QString("%SDATE% 账单"));
    QCOMPARE(ReadSetting("qiv", "system", "MailParallel"), QString("2"));
    // The subject is stored with its placeholder and expanded when read for use: %SDATE% becomes
    // the start date set in init().
    QCOMPARE(MailSettings::read().expandedSubject(), QString("2024-03-01 账单"));
  }

 private:
  // The `::` is needed because this member hides the free function of the same name.
  int logLines() const { return ::logLines(env_->stateDir() + "/mail.log"); }
  // Lists the bill files still in the state directory; an empty list means that each dispatch has
  // removed its own.
  QStringList stateBills() const {
    return QDir(env_->stateDir()).entryList({"bill-*"}, QDir::Files);
  }

  // Started once and shared by the tests; init() empties its messages, so counts begin at 0 each
  // time.
  test::SmtpServer server_;
  std::unique_ptr<test::TestEnv> env_;
  std::unique_ptr<QTemporaryDir> work_;
  QString oldCwd_;
  QByteArray oldPath_;
};

// Creates the application object that the widgets need and runs the private slots as tests. The
// moc file is included below because the Q_OBJECT class is defined in this source file rather than
// in a header.
QTEST_MAIN(TestBillMail)
#include "tst_billmail.moc"
