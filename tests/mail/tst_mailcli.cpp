// qivctl report and qivctl mail, run as the operator would run them.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "mail/BillText.h"
#include "store/Codepage.h"
#include "store/Database.h"
#include "store/Recordset.h"
#include "store/Settings.h"
#include "tests/postmail/SmtpServer.h"
#include "tests/support/ProcessRun.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

using Run = test::ProcessResult;

// Reduces CR LF and lone CR to LF and drops the breaks at the end, so that a mail body and printed
// output can be compared. CR LF has to go first, or it would become two line breaks.
QString unixLines(QString s) {
  s.replace("\r\n", "\n");
  s.replace('\r', '\n');
  while (s.endsWith('\n')) s.chop(1);
  return s;
}

// The child process takes over this process's environment, which is how the PATH and password set
// by mail() reach qivctl.
Run qivctl(const QStringList& args, const QString& workDir = {}) {
  return test::runProcess(QStringLiteral(QIVCTL_PATH), args, workDir, 30000);
}

}  // namespace

class TestMailCli : public QObject {
  Q_OBJECT

 private slots:
  // Three users, of whom u2 has no address. An unfiltered mail run therefore skips u2 and ends
  // with status 1 even when the others are sent. The database object is local, so it is gone
  // before a test starts qivctl.
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    WriteSetting("qiv", "system", "T1", "计费中心");
    WriteSetting("qiv", "system", "n", "\\n");
    WriteSetting("qiv", "system", "title", "%T1%%n%%sdate%");
    WriteSetting("qiv", "startup", "date", "2024-03-01");
    Database db = Database::open(env_->databasePath());
    db.exec(
        "INSERT INTO output (GroupName, Name, TotalSent, TotalFee) VALUES"
        " ('A', 'u1', 10, 1.5), ('B', 'u2', 20, 2.5), ('A', 'u3', 30, 3.5);"
        "INSERT INTO emails (name, email) VALUES ('u1', 'u1@example.com'),"
        " ('u3', 'u3@example.com');");
  }
  void cleanup() { env_.reset(); }

  void reportPrintsTheBillText_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("sort");
    QTest::newRow("all rows") << QStringList{} << ""
                              << "";
    // The two options also cover both ways to give a value, as a separate argument and after an
    // equals sign.
    QTest::newRow("filtered and sorted")
        << QStringList{"--filter", "GroupName = 'A'", "--sort=[TotalSent] desc"}
        << "GroupName = 'A'"
        << "[TotalSent] desc";
  }
  // The expected text is built in this process with the same filter and sort. Bytes are compared,
  // not decoded text, so a changed line break or an added one at the end would show.
  void reportPrintsTheBillText() {
    QFETCH(QStringList, options);
    QFETCH(QString, filter);
    QFETCH(QString, sort);
    Database db = Database::open(env_->databasePath());
    Recordset rs(db, "Output", RecordsetType::Dynaset);
    if (!filter.isEmpty()) rs = rs.withFilter(filter);
    if (!sort.isEmpty()) rs = rs.withSort(sort);
    const QString bill = generateBillText(rs);

    const Run utf8 = qivctl(QStringList{"report"} + options);
    QCOMPARE(utf8.status, 0);
    QCOMPARE(utf8.outBytes, bill.toUtf8());
    const Run gb = qivctl(QStringList{"report", "--encoding", "gb18030"} + options);
    QCOMPARE(gb.status, 0);
    QCOMPARE(gb.outBytes, *toCp936(bill));
  }

  // Status 2 is for a command line that cannot be accepted as written, 1 for a filter or sort that
  // is refused when it is applied to the data.
  void reportRefusesBadInput_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::newRow("unknown option") << QStringList{"report", "--bogus", "x"} << 2;
    QTest::newRow("missing value") << QStringList{"report", "--sort"} << 2;
    QTest::newRow("unknown encoding") << QStringList{"report", "--encoding", "latin1"} << 2;
    QTest::newRow("no such column") << QStringList{"report", "--sort", "Nosuch"} << 1;
    QTest::newRow("filter reading another table")
        << QStringList{"report", "--filter", "Name IN (SELECT name FROM emails)"} << 1;
    QTest::newRow("second statement")
        << QStringList{"report", "--filter", "1; DELETE FROM output"} << 1;
    QTest::newRow("no encoding for mail") << QStringList{"mail", "--encoding", "utf-8"} << 2;
  }
  void reportRefusesBadInput() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    const Run r = qivctl(args);
    QCOMPARE(r.status, status);
    QVERIFY(r.out.isEmpty());
    QVERIFY(!r.err.isEmpty());
    // The database is opened again after the run: three rows left show that the DELETE appended to
    // a filter did not take effect.
    Database db = Database::open(env_->databasePath());
    Recordset rs(db, "output", RecordsetType::Snapshot);
    QCOMPARE(rs.recordCount(), 3);
  }

  // Every result on a line of its own, in the report's order; 0 only when
  // every listed user's bill was accepted.
  void mailReportsEveryResult() {
    // The server refuses the address given here, so u3 fails with 550 while the connection itself
    // works.
    test::SmtpServer server({"u3@example.com"});
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    Database db = Database::open(env_->databasePath());
    // u4 comes after the refused u3 and shows that one failure does not stop the users behind it.
    db.exec(
        "INSERT INTO output (GroupName, Name, TotalSent, TotalFee) VALUES ('A', 'u4', 1, 1);"
        "INSERT INTO emails (name, email) VALUES ('u4', 'u4@example.com')");
    QTemporaryDir work;
    Run r = mail({}, work.path());
    QCOMPARE(r.status, 1);
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    // Four users and the summary line, whose counts add up to the same four.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QString("u1 u1@example.com: sent"));
    QCOMPARE(lines[1], QString("u2: skipped: no address"));
    QVERIFY2(lines[2].startsWith("u3 u3@example.com: failed: ") && lines[2].contains("550"),
             qPrintable(lines[2]));
    QCOMPARE(lines[3], QString("u4 u4@example.com: sent"));
    QCOMPARE(lines[4], QString("sent 2, failed 1, skipped 1"));
    QCOMPARE(server.messageCount(), 2);

    // Each attempt is in the mail log, private, with the server's answer.
    QFile log(env_->stateDir() + "/mail.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    // In Qt's permission bits 0x0070 is the group and 0x0007 the others; neither may have access.
    QCOMPARE(log.permissions() & 0x0077, QFileDevice::Permissions());
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.contains("\tu3@example.com\tfailed: ") && text.contains("\tsent\t250"),
             qPrintable(text));
    // The message files are gone once their runs have ended; none was ever
    // written into the working folder.
    QCOMPARE(QDir(env_->stateDir()).entryList({"*.txt"}, QDir::Files), QStringList());
    QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());

    // Nothing sent at all is no success either.
    server.stop();
    // With the server stopped the attempts fail; the last argument shortens the pause between
    // retries.
    r = mail({"--filter", "Name = 'u1'"}, work.path(), true);
    QCOMPARE(r.status, 1);
    QVERIFY2(r.out.startsWith("u1 u1@example.com: failed: "), qPrintable(r.out));
    // A skipped user alone also gives status 1, though nothing failed.
    r = mail({"--filter", "Name = 'u2'"}, work.path(), true);
    QCOMPARE(r.status, 1);
    QCOMPARE(r.out, QString("u2: skipped: no address\nsent 0, failed 0, skipped 1\n"));
  }

  // Two dispatches one right after the other: each recipient gets the text
  // of its own dispatch, however late its sender runs.
  void dispatchesNeverShareAMessage() {
    test::SmtpServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    QTemporaryDir work;
    // Repeated because the outcome could depend on timing. --yes matters from the second round on,
    // when the same bills go out again.
    for (int round = 0; round < 3; ++round) {
      server.clearMessages();
      QCOMPARE(mail({"--filter", "Name = 'u1'", "--yes"}, work.path()).status, 0);
      QCOMPARE(mail({"--filter", "Name = 'u3'", "--yes"}, work.path()).status, 0);
      QVERIFY(server.waitForMessages(2));
      for (const auto& m : server.messages()) {
        // The part before the @ is the user's name. In the bill text a name has two blanks before
        // it and five after, and searching with them avoids a match inside another word.
        const QString owner = m.envelopeTo().value(0).section('@', 0, 0);
        const QString other = owner == "u1" ? "u3" : "u1";
        QVERIFY2(
            m.body.contains("  " + owner + "     ") && !m.body.contains("  " + other + "     "),
            qPrintable(owner + ": " + m.body));
      }
    }
  }

  // A temp.txt in the working folder, even one that links elsewhere, is
  // never touched.
  void workingFolderIsLeftAlone() {
    test::SmtpServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    QTemporaryDir work;
    test::TestEnv::writeBytes(work.filePath("victim"), "keep");
    QVERIFY(QFile::link(work.filePath("victim"), work.filePath("temp.txt")));
    QVERIFY(QFile::link(work.filePath("victim"), work.filePath("postmail.log")));
    QCOMPARE(mail({}, work.path()).status, 0);  // u2, without an address, is only noted
    QCOMPARE(server.messageCount(), 2);
    QFile victim(work.filePath("victim"));
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("keep"));
  }

  // A server that takes two connections at a time and answers 421 to the
  // rest: every bill still arrives, through the retries. The server holds
  // each message half a second, so that four senders started together meet
  // the limit however slowly the machine starts them; the retries wait long
  // enough (0.5 + 1 + 2 s) for the eight bills to pass two at a time.
  void busyServerStillGetsEveryBill() {
    test::SmtpServer server;
    server.limitConnections(2);
    server.answerSlowly(0.5);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    // Pauses that outlast the busy spell also on a loaded machine: 1, 2, 4 s.
    WriteSetting("qiv", "system", "MailRetryPause", "1");
    WriteSetting("qiv", "system", "MailParallel", "4");
    Database db = Database::open(env_->databasePath());
    db.exec("DELETE FROM output; DELETE FROM emails");
    for (int i = 1; i <= 8; ++i)
      db.exec(QString("INSERT INTO output (Name, TotalFee) VALUES ('m%1', %1);"
                      "INSERT INTO emails (name, email) VALUES ('m%1', 'm%1@example.com')")
                  .arg(i));
    QTemporaryDir work;
    const Run r = mail({}, work.path());
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QCOMPARE(server.messageCount(), 8);
    QVERIFY2(server.busyAnswers() > 0, "the limit was never reached");
    QVERIFY(server.maxOpenConnections() <= 2);
  }

  void atMostMailParallelSendersAtOnce() {
    test::SmtpServer server;
    // Slow answers keep connections open long enough to overlap. The highest count must then be
    // exactly 2: 1 would mean the senders ran one after another, 3 that the setting was exceeded.
    server.answerSlowly(0.3);
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    WriteSetting("qiv", "system", "MailParallel", "2");
    Database db = Database::open(env_->databasePath());
    db.exec("DELETE FROM output; DELETE FROM emails");
    for (int i = 1; i <= 6; ++i)
      db.exec(QString("INSERT INTO output (Name, TotalFee) VALUES ('m%1', %1);"
                      "INSERT INTO emails (name, email) VALUES ('m%1', 'm%1@example.com')")
                  .arg(i));
    QTemporaryDir work;
    QCOMPARE(mail({}, work.path()).status, 0);
    QCOMPARE(server.messageCount(), 6);
    QCOMPARE(server.maxOpenConnections(), 2);
  }

  // The same bill again in the same period asks first; qivctl answers No
  // unless --yes is given.
  void sameBillTwiceAsksFirst() {
    test::SmtpServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    QTemporaryDir work;
    const QStringList only{"--filter", "Name = 'u1'"};
    // The server is not cleared in this test, so the counts run on: 1 after the first run, still 1
    // after the refused one, then 2 and 3.
    QCOMPARE(mail(only, work.path()).status, 0);
    QCOMPARE(server.messageCount(), 1);
    Run r = mail(only, work.path());
    QCOMPARE(r.status, 1);
    // The question is printed to the error output and holds the date of the first sending, which
    // is today.
    QVERIFY2(
        r.err.contains("请选择") && r.err.contains(QDate::currentDate().toString("yyyy-MM-dd")),
        qPrintable(r.err));
    QCOMPARE(server.messageCount(), 1);
    QCOMPARE(mail(only + QStringList{"--yes"}, work.path()).status, 0);
    QVERIFY(server.waitForMessages(2));
    // Another period is another bill.
    WriteSetting("qiv", "startup", "date", "2024-04-01");
    // This passes without --yes, which it would not if the question depended on the user alone.
    QCOMPARE(mail(only, work.path()).status, 0);
    QVERIFY(server.waitForMessages(3));
  }

  // Sender, name and subject are settings; the subject takes the heading's
  // placeholders.
  void senderAndSubjectFromTheSettings() {
    test::SmtpServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    WriteSetting("qiv", "system", "MailFrom", "bills@corp.example");
    WriteSetting("qiv", "system", "MailFromName", "网络中心");
    // %SDATE% is filled from the same startup date as the heading, 2024-03-01 from init().
    WriteSetting("qiv", "system", "MailSubject", "上网费 %SDATE%");
    QTemporaryDir work;
    QCOMPARE(mail({"--filter", "Name = 'u1'"}, work.path()).status, 0);
    const auto mails = server.messages();
    QCOMPARE(mails.size(), 1);
    QCOMPARE(mails[0].envelopeFrom(), QString("bills@corp.example"));
    QCOMPARE(mails[0].header("From"), QString("网络中心 <bills@corp.example>"));
    QCOMPARE(mails[0].header("Subject"), QString("上网费 2024-03-01"));
  }

  // Per-member bills: each mailbox holds only its owner's line.
  void eachMemberGetsOnlyTheirOwnLine() {
    test::SmtpServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    QTemporaryDir work;
    const Run r = mail({"--each"}, work.path());
    QCOMPARE(r.status, 0);  // u2, without an address, is only noted
    const auto mails = server.messages();
    QCOMPARE(mails.size(), 2);
    for (const auto& m : mails) {
      const QString owner = m.envelopeTo().value(0).section('@', 0, 0);
      const Run report = qivctl({"report", "--each", owner});
      QCOMPARE(report.status, 0);
      QCOMPARE(unixLines(m.body), unixLines(report.out));
    }
    // What u3 gets: the heading, the header, its line as number 1 and its
    // own total.
    const QStringList lines = qivctl({"report", "--each", "u3"}).out.split("\r\n");
    QCOMPARE(lines.size(), 4);  // the heading holds a lone CR
    QVERIFY(lines[2].startsWith("1     a  u3     ") && lines[2].endsWith("4   **"));
    QVERIFY(lines[3].startsWith("2     Total  Total     ") && lines[3].endsWith("4   **"));
    // The setting chooses it too.
    server.clearMessages();
    WriteSetting("qiv", "system", "BillMode", "each");
    QCOMPARE(mail({"--filter", "Name = 'u1'", "--yes"}, work.path()).status, 0);
    QVERIFY(!server.messages().value(0).body.contains("u3"));
    QCOMPARE(qivctl({"report", "--each", "nobody"}).status, 1);
  }

  // A member without an address is a note on standard error, not a failed
  // run, unless the option or the setting asks for every address; a dry run
  // ends as the real run would.
  void missingAddressIsANote_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("status");
    QTest::newRow("noted") << QStringList{} << "" << 0;
    QTest::newRow("setting off") << QStringList{} << "no" << 0;
    QTest::newRow("option") << QStringList{"--require-address"} << "" << 1;
    QTest::newRow("setting") << QStringList{} << "yes" << 1;
    QTest::newRow("each, setting") << QStringList{"--each"} << "YES" << 1;
  }
  void missingAddressIsANote() {
    QFETCH(QStringList, options);
    QFETCH(QString, setting);
    QFETCH(int, status);
    test::SmtpServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    if (!setting.isEmpty()) WriteSetting("qiv", "system", "MailRequireAddress", setting);
    QTemporaryDir work;
    const Run dry = mail(QStringList{"--dry-run"} + options, work.path());
    QCOMPARE(dry.status, status);
    QVERIFY2(dry.err.contains("u2") && !dry.err.contains("u1"), qPrintable(dry.err));
    QCOMPARE(server.messageCount(), 0);
    const Run real = mail(options, work.path());
    QCOMPARE(real.status, status);
    QVERIFY2(real.err.contains("u2") && !real.err.contains("u1"), qPrintable(real.err));
    QVERIFY(real.out.endsWith("sent 2, failed 0, skipped 1\n"));
    QCOMPARE(server.messageCount(), 2);
    // The same bill again: the dry run refuses as the real run does.
    QCOMPARE(mail(QStringList{"--dry-run"} + options, work.path()).status, 1);
    QCOMPARE(mail(QStringList{"--dry-run", "--yes"} + options, work.path()).status, status);
  }

  void unusableRequireAddressSetting() {
    WriteSetting("qiv", "system", "MailRequireAddress", "sometimes");
    QTemporaryDir work;
    const Run r = mail({"--dry-run"}, work.path());
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("MailRequireAddress") && r.err.contains("sometimes"),
             qPrintable(r.err));
  }

  // --dry-run prints every message and sends nothing.
  void dryRunSendsNothing() {
    test::SmtpServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    QTemporaryDir work;
    const Run r = mail({"--dry-run", "--each"}, work.path());
    // 0 although u2 has no address: a dry run does not count a skipped user against the status.
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.contains("To: u1 <u1@example.com>\nSubject: Fee Form\n\n"), qPrintable(r.out));
    QVERIFY(r.out.contains("To: u3 <u3@example.com>"));
    QVERIFY(unixLines(r.out).contains(unixLines(qivctl({"report", "--each", "u3"}).out)));
    QVERIFY(r.out.contains("u2: skipped: no address"));
    // Gives a sender started by mistake time to arrive before the messages are counted.
    QTest::qWait(300);
    QCOMPARE(server.messageCount(), 0);
    QVERIFY(!QFile::exists(env_->stateDir() + "/mail.log"));
  }

  // A login over STARTTLS with a private CA: the password comes from a
  // private file or from QIV_MAIL_PASSWORD, never from a group-readable file.
  void loginWithAPasswordFile() {
    QTemporaryDir certs;
    QString cert, key, error;
    QVERIFY2(test::SmtpServer::makeCertificate(certs.path(), &cert, &key, &error),
             qPrintable(error));
    test::SmtpServer server;
    server.offerStartTls(cert, key);
    server.requireLogin("billing", "s3cret");
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", "smtp://" + server.hostArgument());
    // The server's own certificate serves as the CA that the sender is to accept.
    WriteSetting("qiv", "system", "MailCaFile", cert);
    WriteSetting("qiv", "system", "MailUser", "billing");
    const QString pw = env_->root() + "/mail password";
    // The line break at the end of the file is not part of the password: the server requires the
    // word alone.
    test::TestEnv::writeBytes(pw, "s3cret\n");
    QFile::setPermissions(pw, QFile::ReadOwner | QFile::WriteOwner);
    WriteSetting("qiv", "system", "MailPasswordFile", pw);
    QTemporaryDir work;
    const QStringList only{"--filter", "Name = 'u1'", "--yes"};
    Run r = mail(only, work.path());
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QCOMPARE(server.messageCount(), 1);

    QFile::setPermissions(pw, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // The added group bit is enough for a refusal: the error names the file and the server gets no
    // second message.
    r = mail(only, work.path());
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(pw), qPrintable(r.err));
    QCOMPARE(server.messageCount(), 1);

    // For unattended runs, the environment.
    RemoveSection("qiv", "nothing");
    // With the file setting emptied, the password is taken from the environment.
    WriteSetting("qiv", "system", "MailPasswordFile", "");
    r = mail(only, work.path(), false, "s3cret");
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    r = mail(only, work.path(), false, "wrong");
    // 535 is the server's answer to a failed login; it is reported, while the password that was
    // tried is not.
    QCOMPARE(r.status, 1);
    QVERIFY2(r.out.contains("535"), qPrintable(r.out));
    QVERIFY(!r.out.contains("wrong") && !r.err.contains("wrong"));
    QFile log(env_->stateDir() + "/mail.log");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(!log.readAll().contains("s3cret"));
  }

  // Each data folder keeps its own record of sent bills: the same bill
  // mailed from a second data folder is not taken for a repeat.
  void eachDataFolderHasItsOwnRecord() {
    test::SmtpServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    const QString second = env_->root() + "/second";
    QVERIFY(QDir().mkpath(second));
    QVERIFY(QFile::copy(env_->databasePath(), second + "/qiv.db"));
    QTemporaryDir work;
    const QStringList only{"--filter", "Name = 'u1'"};
    QCOMPARE(mail(only, work.path()).status, 0);
    Run r = mail(QStringList{"--data-dir", second, "mail"} + only, work.path(), false, {}, true);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY(server.waitForMessages(2));
    QVERIFY(QFile::exists(env_->dataDir() + "/state/sent-bills"));
    QVERIFY(QFile::exists(second + "/state/sent-bills"));
    QVERIFY(QFile::exists(second + "/state/mail.log"));
    // Each one asks about its own repeat.
    QCOMPARE(
        mail(QStringList{"--data-dir", second, "mail"} + only, work.path(), false, {}, true).status,
        1);
    // --state-dir names another folder for all of it.
    const QString state = env_->root() + "/elsewhere";
    r = mail(QStringList{"--data-dir", second, "--state-dir", state, "mail"} + only, work.path(),
             false, {}, true);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY(QFile::exists(state + "/sent-bills") && QFile::exists(state + "/mail.log"));
    QVERIFY(server.waitForMessages(3));
  }

  // The password reaches the sender through a descriptor: nothing of it in
  // the sender's environment or on its command line.
  void passwordReachesTheSenderThroughADescriptor() {
    QTemporaryDir bin;
    const QString dump = env_->root() + "/dump";
    QVERIFY(QDir().mkdir(dump));
    test::TestEnv::writeBytes(bin.filePath("postmail"),
                              "#!/bin/sh\n"
                              "env > \"$QIV_DUMP/env\"\n"
                              "printf '%s\\n' \"$@\" > \"$QIV_DUMP/args\"\n"
                              "fd=\n"
                              "while [ $# -gt 0 ]; do\n"
                              "  [ \"$1\" = --password-fd ] && fd=$2\n"
                              "  shift\n"
                              "done\n"
                              "[ -n \"$fd\" ] && eval \"read -r pw <&$fd\" && "
                              "printf '%s' \"$pw\" > \"$QIV_DUMP/pw\"\n"
                              "exit 0\n");
    QFile::setPermissions(bin.filePath("postmail"), QFile::ReadOwner | QFile::ExeOwner);
    WriteSetting("qiv", "system", "MailHost", "localhost");
    WriteSetting("qiv", "system", "MailUser", "billing");
    const QString pw = env_->root() + "/password";
    test::TestEnv::writeBytes(pw, "s3cret\n");
    QFile::setPermissions(pw, QFile::ReadOwner | QFile::WriteOwner);
    WriteSetting("qiv", "system", "MailPasswordFile", pw);
    // The sender beside the program comes first: a copy of qivctl beside
    // the stand-in.
    QVERIFY(QFile::copy(QStringLiteral(QIVCTL_PATH), bin.filePath("qivctl")));
    qputenv("QIV_DUMP", QFile::encodeName(dump));
    const Run r = test::runProcess(bin.filePath("qivctl"), {"mail", "--filter", "Name = 'u1'"});
    qunsetenv("QIV_DUMP");
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    const auto read = [&](const char* name) {
      QFile f(dump + "/" + name);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    };
    QCOMPARE(read("pw"), QByteArray("s3cret"));
    QVERIFY2(!read("env").contains("s3cret"), read("env").constData());
    QVERIFY(!read("args").contains("s3cret"));
    QVERIFY(read("args").contains("--state-dir\n" + QFile::encodeName(env_->stateDir()) + "\n"));
  }

 private:
  // qivctl mail with postmail found on PATH, as when installed.
  // global: options holds the global options and the command's name.
  Run mail(const QStringList& options, const QString& workDir, bool quick = false,
           const QString& password = {}, bool global = false) {
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QByteArray(POSTMAIL_DIR) + ":" + oldPath);
    if (quick) WriteSetting("qiv", "system", "MailRetryPause", "0.1");
    if (!password.isEmpty()) qputenv("QIV_MAIL_PASSWORD", password.toUtf8());
    const Run r = qivctl(global ? options : QStringList{"mail"} + options, workDir);
    qunsetenv("QIV_MAIL_PASSWORD");
    qputenv("PATH", oldPath);
    return r;
  }
  std::unique_ptr<test::TestEnv> env_;
};

QTEST_GUILESS_MAIN(TestMailCli)
#include "tst_mailcli.moc"
