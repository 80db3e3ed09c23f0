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

Run qivctl(const QStringList& args, const QString& workDir = {}) {
  return test::runProcess(QStringLiteral(QIVCTL_PATH), args, workDir, 30000);
}

}  // namespace

class TestMailCli : public QObject {
  Q_OBJECT

 private slots:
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
    QTest::newRow("filtered and sorted")
        << QStringList{"--filter", "GroupName = 'A'", "--sort=[TotalSent] desc"}
        << "GroupName = 'A'"
        << "[TotalSent] desc";
  }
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
    Database db = Database::open(env_->databasePath());
    Recordset rs(db, "output", RecordsetType::Snapshot);
    QCOMPARE(rs.recordCount(), 3);
  }

  void mailStartsOneSenderPerListedUser() {
    test::SmtpServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    WriteSetting("qiv", "system", "MailHost", server.hostArgument());
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QByteArray(POSTMAIL_DIR) + ":" + oldPath);
    QTemporaryDir work;
    const Run r = qivctl({"mail", "--sort", "Name desc"}, work.path());
    qputenv("PATH", oldPath);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QString("u3 u3@example.com\nu1 u1@example.com\n"));
    QVERIFY(server.waitForMessages(2));
    QVERIFY(QFile::exists(work.filePath("temp.txt")));
    // Let the detached senders finish before their folder goes.
    for (int i = 0; i < 300 && !logDone(work.filePath("postmail.log"), 2); ++i) QTest::qWait(50);
  }

 private:
  static bool logDone(const QString& path, int lines) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().count('\n') >= lines;
  }
  std::unique_ptr<test::TestEnv> env_;
};

QTEST_GUILESS_MAIN(TestMailCli)
#include "tst_mailcli.moc"
