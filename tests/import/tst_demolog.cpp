// examples/access.log through qivctl init, import-squid and bill, as the demo
// and an operator's cron job run them.
#include <QFile>
#include <QProcess>
#include <QTest>

#include "store/Database.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

const QString kExamples = QStringLiteral(EXAMPLES_DIR);

QString qivctl(const QStringList& args, int expectedExit = 0) {
  QProcess p;
  p.start(QIVCTL_PATH, args);
  if (!p.waitForFinished(60000)) return QStringLiteral("timed out");
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  if (p.exitCode() != expectedExit) {
    qWarning("qivctl %s: exit %d\n%s", qPrintable(args.join(' ')), p.exitCode(),
             p.readAllStandardError().constData());
    return QStringLiteral("failed");
  }
  return out;
}

}  // namespace

class TestDemoLog : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(QFile::copy(kExamples + "/default.ini", env_.configFilePath()));
    qivctl({"init"});
    QCOMPARE(qivctl({"import-squid", "--utc", kExamples + "/access.log"}),
             kExamples +
                 "/access.log: 3000 lines read, 2752 rows added (43 denied, not charged), 248 "
                 "skipped (248 cache hits)\n");
    // The cron job's next run finds nothing new.
    QVERIFY(
        qivctl({"import-squid", "--utc", kExamples + "/access.log"}).contains(": 0 lines read"));
    QVERIFY(qivctl({"bill", "2026-03-02", "0:00:00", "2026-03-04", "0:00:00"})
                .startsWith("matched 2709 records, 7 users, "));
    db_ = std::make_unique<Database>(Database::open(env_.databasePath()));
  }
  void cleanupTestCase() { db_.reset(); }

  // Worked out by hand from the rates of examples/default.ini; the requests
  // are those of make-access-log.py's HAND_PICKED.
  void handPickedUsers_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("group");
    // free recvd, free ms, cheap recvd, cheap ms, expensive recvd, expensive ms
    QTest::addColumn<QList<qint64>>("counters");
    QTest::addColumn<double>("fee");

    // expensive 10:30 10 min, 500,000 B: 30 x 0.5 + 6/h x 1/6 h         = 16
    // cheap 13:00-14:00, 1,000,000 B: 2 x 1 + 1/h x 1 h                  =  3
    // free 22:58-23:00                                                   =  0
    // expensive 23:55-00:05, 200,000 B: 30 x 0.2 + 3/h x 1/6 h           =  6.5
    // expensive 07:50-08:10, 100,000 B: 3 + 3/h x 1/6 h + 6/h x 1/6 h    =  4.5
    // cache hit: not imported
    // cheap 202.38.64.10 at 18:29-18:30, 3,000,000 B: 1 x 3 + 0/h        =  3
    QTest::newRow("liuyang") << "liuyang" << QString::fromUtf8("研究生")
                             << QList<qint64>{2000000, 120000, 4000000, 3660000, 800000, 2400000}
                             << 33.0;
    // cheap 08:30-09:00, 250,000 B: 2 x 0.25 + 1/h x 0.5 h               =  1
    // cheap 17:50-18:10: 1/h x 1/6 h, then 0/h from 18:00                =  1/6
    // expensive 21:30-22:30, 1,000,000 B: 30 + 6/h x 0.5 h + 3/h x 0.5 h = 34.5
    QTest::newRow("admin") << "admin" << QString::fromUtf8("网络中心")
                           << QList<qint64>{0, 0, 250000, 3000000, 1000000, 3600000}
                           << 1.0 + 1.0 / 6 + 34.5;
  }
  void handPickedUsers() {
    QFETCH(QString, user);
    QFETCH(QString, group);
    QFETCH(QList<qint64>, counters);
    QFETCH(double, fee);
    Statement st = db_->prepare(
        "SELECT GroupName, FreeRecvd, FreeConnect, CheapRecvd, CheapConnect, ExpensiveRecvd,"
        " ExpensiveConnect, TotalSent, TotalRecvd, TotalConnect, TotalFee FROM output"
        " WHERE Name = ?1");
    st.bindText(1, user);
    QVERIFY(st.step());
    QCOMPARE(st.text(0), group);
    QList<qint64> got;
    for (int i = 1; i <= 6; ++i) got << st.int64(i);
    QCOMPARE(got, counters);
    QCOMPARE(st.int64(7), 0);  // the native format logs no request sizes
    QCOMPARE(st.int64(8), counters[0] + counters[2] + counters[4]);
    QCOMPARE(st.int64(9), counters[1] + counters[3] + counters[5]);
    QVERIFY2(qAbs(st.real(10) - fee) < 1e-9, qPrintable(QString::number(st.real(10), 'g', 17)));
    QVERIFY(!st.step());
  }

  // Every imported byte and millisecond is billed once, except those of the
  // denied requests: the ranges of the example configuration cover every address.
  void everyRowBilledOnce() {
    Statement log = db_->prepare(
        "SELECT sum(bytesrecvd), sum(Processingtime), count(DISTINCT clientusername) FROM proxy"
        " WHERE Denied = 0");
    Statement out = db_->prepare("SELECT sum(TotalRecvd), sum(TotalConnect), count(*) FROM output");
    QVERIFY(log.step());
    QVERIFY(out.step());
    QCOMPARE(out.int64(0), log.int64(0));
    QCOMPARE(out.int64(1), log.int64(1));
    QCOMPARE(out.int64(2), 7);
    QCOMPARE(log.int64(2), 7);
  }

 private:
  test::TestEnv env_;
  std::unique_ptr<Database> db_;
};

QTEST_GUILESS_MAIN(TestDemoLog)
#include "tst_demolog.moc"
