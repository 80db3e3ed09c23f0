// A bill from a billing fixture, mailed through the real postmail to a real
// SMTP server on loopback, from the logic and from the report window.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "mail/BillText.h"
#include "mail/MailDispatch.h"
#include "mail/ProcessLauncher.h"
#include "mail/gui/UserMail.h"
#include "store/Codepage.h"
#include "store/Database.h"
#include "store/Recordset.h"
#include "store/Settings.h"
#include "tests/postmail/SmtpServer.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

QString unixLines(QString s) {
  s.replace("\r\n", "\n");
  s.replace('\r', '\n');
  while (s.endsWith('\n')) s.chop(1);
  return s;
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int logLines(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return int(f.readAll().count('\n'));
}

}  // namespace

class TestBillMail : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QString error;
    QVERIFY2(server_.start(&error), qPrintable(error));
    // The sender is found on PATH, as it would be when installed.
    oldPath_ = qgetenv("PATH");
    qputenv("PATH", QByteArray(POSTMAIL_DIR) + ":" + oldPath_);
  }
  void cleanupTestCase() { qputenv("PATH", oldPath_); }

  void init() {
    env_ = std::make_unique<test::TestEnv>();
    work_ = std::make_unique<QTemporaryDir>();
    oldCwd_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work_->path()));
    server_.clearMessages();

    WriteSetting("qiv", "system", "T1", "ACME 网络中心");
    WriteSetting("qiv", "system", "sep", "\\t");
    WriteSetting("qiv", "system", "n", "\\n");
    WriteSetting("qiv", "system", "title", "%T1%%n%%sdate%%sep%%edate%");
    WriteSetting("qiv", "system", "MailHost", server_.hostArgument());
    WriteSetting("qiv", "startup", "date", "2024-03-01");
    WriteSetting("qiv", "end", "date", "2024-03-31");

    Database db = Database::open(env_->databasePath());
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

    ProcessLauncher launcher;
    MailDispatch dispatch(launcher, env_->databasePath(), QDir::currentPath());
    const QList<MailRun> runs = dispatch.send(bill, report);
    QCOMPARE(runs.size(), 2);
    QVERIFY(runs[0].started && runs[1].started);

    QVERIFY(server_.waitForMessages(2));
    QList<test::ReceivedMail> mails = server_.messages();
    QCOMPARE(mails.size(), 2);
    QStringList recipients;
    for (const auto& m : mails) {
      QCOMPARE(m.envelopeTo().size(), 1);
      recipients += m.envelopeTo();
      QVERIFY2(m.header("To").contains(m.envelopeTo().at(0)), qPrintable(m.header("To")));
      QCOMPARE(m.header("Subject"), QString("Fee Form"));
      QCOMPARE(m.envelopeFrom(), MailDispatch::senderAddress());
      QVERIFY2(m.header("From").contains(MailDispatch::senderName()), qPrintable(m.header("From")));
      QVERIFY(m.header("From").contains("<billing@localhost>"));
      QCOMPARE(unixLines(m.body), unixLines(bill));
    }
    recipients.sort();
    QCOMPARE(recipients, QStringList({"alice@example.com", "carol@example.com"}));

    // Both runs have ended and logged their outcome in the working folder.
    waitForLog(2);
  }

  void reportWindowGeneratesAndMailsWhatItShows() {
    test::ScriptedPrompter prompter;
    UserMail w;
    QVERIFY(!w.Command1->isEnabled());
    QTest::mouseClick(w.Send, Qt::LeftButton);
    QVERIFY(w.Command1->isEnabled());
    Database db = Database::open(env_->databasePath());
    Recordset all(db, "Output", RecordsetType::Dynaset);
    const QString bill = generateBillText(all);
    QCOMPARE(unixLines(w.Text1->toPlainText()), unixLines(bill));

    // Unedited: every recipient gets the bill, temp.txt holds it exactly,
    // the lone CR of the heading included.
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    QVERIFY(server_.waitForMessages(2));
    QCOMPARE(readFile("temp.txt"), *toCp936(bill + "\r\n"));
    for (const auto& m : server_.messages()) QCOMPARE(unixLines(m.body), unixLines(bill));
    waitForLog(2);

    // Filtered and edited: only the rows shown, with the operator's text.
    server_.clearMessages();
    prompter.answerInput(QString("Name <> 'Alice'"));
    QTest::mouseClick(w.cmdFilter, Qt::LeftButton);
    QTest::mouseClick(w.Send, Qt::LeftButton);
    QVERIFY(!w.Text1->toPlainText().contains("alice"));
    w.Text1->appendPlainText("备注：三月份账单");
    const QString edited = w.Text1->toPlainText().replace("\n", "\r\n");
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    QVERIFY(server_.waitForMessages(1));
    waitForLog(3);
    const QList<test::ReceivedMail> mails = server_.messages();
    QCOMPARE(mails.size(), 1);
    QCOMPARE(mails[0].envelopeTo(), QStringList{"carol@example.com"});
    QCOMPARE(unixLines(mails[0].body), unixLines(edited));
    QCOMPARE(readFile("temp.txt"), *toCp936(edited + "\r\n"));
    QVERIFY(prompter.texts(test::ScriptedPrompter::Kind::Message).isEmpty());
  }

  // Only a dispatch that can send nothing at all says so, in one 错误 box.
  void reportWindowReportsADispatchThatCannotGoAhead_data() {
    QTest::addColumn<QString>("mailHost");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("mail host with a blank inside") << "mx -fceo@corp" << QByteArray(POSTMAIL_DIR);
    QTest::newRow("no sender to be found") << server_.hostArgument() << QByteArray("/nonexistent");
  }
  void reportWindowReportsADispatchThatCannotGoAhead() {
    QFETCH(QString, mailHost);
    QFETCH(QByteArray, path);
    WriteSetting("qiv", "system", "MailHost", mailHost);
    test::ScriptedPrompter prompter;
    UserMail w;
    QTest::mouseClick(w.Send, Qt::LeftButton);
    qputenv("PATH", path);
    QTest::mouseClick(w.Command1, Qt::LeftButton);
    qputenv("PATH", QByteArray(POSTMAIL_DIR) + ":" + oldPath_);
    QCOMPARE(prompter.entries().size(), 1);
    QCOMPARE(prompter.entries().at(0).caption, QString("错误"));
    QCOMPARE(prompter.entries().at(0).icon, Prompter::Icon::Exclamation);
    QVERIFY(!QFile::exists("postmail.log"));
    QCOMPARE(server_.messageCount(), 0);
  }

 private:
  // The detached runs have ended once each has logged its outcome.
  void waitForLog(int lines) {
    const QDeadlineTimer deadline(15000);
    while (logLines("postmail.log") < lines && !deadline.hasExpired()) QThread::msleep(50);
    QCOMPARE(logLines("postmail.log"), lines);
  }

  test::SmtpServer server_;
  std::unique_ptr<test::TestEnv> env_;
  std::unique_ptr<QTemporaryDir> work_;
  QString oldCwd_;
  QByteArray oldPath_;
};

QTEST_MAIN(TestBillMail)
#include "tst_billmail.moc"
