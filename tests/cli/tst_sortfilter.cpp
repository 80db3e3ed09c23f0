// qivctl report and mail with sort and filter texts that would do more than
// sort and filter: refused, or stopped when they run too long; nothing is
// printed and nobody is mailed.
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "store/Database.h"
#include "store/QueryClock.h"
#include "store/Settings.h"
#include "tests/support/ProcessRun.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

class TestSortFilter : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    Database db = Database::open(env_->databasePath());
    db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
        " INSERT INTO output (Name, TotalFee) SELECT 'u' || i, i FROM n;"
        "INSERT INTO emails (name, email) SELECT Name, Name || '@example.org' FROM output;");
    // Mail would go nowhere: no server listens on this host.
    WriteSetting("qiv", "system", "MailHost", "127.0.0.1:9");
  }
  void cleanup() { env_.reset(); }

  void refusedOrStopped_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("words");
    const QString slow = "(SELECT count(*) FROM output a, output b, output c, output d) > 0";
    for (const char* command : {"report", "mail"}) {
      const QString c = command;
      QTest::addRow("%s LIMIT 0", command) << QStringList{c, "--sort", "Name LIMIT 0"} << "LIMIT";
      QTest::addRow("%s LIMIT OFFSET", command)
          << QStringList{c, "--sort", "Name LIMIT 1 OFFSET 5"} << "LIMIT";
      QTest::addRow("%s unbalanced filter", command)
          << QStringList{c, "--filter", "Name = 'u1') OR (1"} << "括号不配对";
      QTest::addRow("%s slow filter", command)
          << QStringList{c, "--filter", slow}
          << QString("超过 %1 秒").arg(kQueryTimeLimitMs / 1000);
    }
    QTest::addRow("report slow sort")
        << QStringList{"report", "--sort",
                       "(SELECT count(*) FROM output a, output b, output c, output d WHERE a.No < "
                       "output.No)"}
        << QString("超过 %1 秒").arg(kQueryTimeLimitMs / 1000);
  }
  void refusedOrStopped() {
    QFETCH(QStringList, args);
    QFETCH(QString, words);
    QTemporaryDir work;
    QElapsedTimer took;
    took.start();
    const test::ProcessResult r = test::runProcess(QIVCTL_PATH, args, work.path());
    QCOMPARE(r.status, 1);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.contains(words), qPrintable(r.err));
    // Stopped at the limit, not run to its end.
    QVERIFY2(took.elapsed() < kQueryTimeLimitMs + 20000,
             qPrintable(QString::number(took.elapsed())));
    QVERIFY(!QFile::exists(work.filePath("temp.txt")));
  }

 private:
  std::unique_ptr<test::TestEnv> env_;
};

QTEST_GUILESS_MAIN(TestSortFilter)
#include "tst_sortfilter.moc"
