// What other programs may write into the log, and an import that runs while
// a bill is made: qivctl bill charges every record once, whatever the rowids,
// the number of cores or the moment, and never a negative value as a credit.
#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include "billing/SqliteLogSnapshot.h"
#include "store/ImportLock.h"
#include "tests/billing/BillingFixture.h"
#include "tests/support/ProcessRun.h"

using qiv::test::BillingFixture;

namespace {

using Run = qiv::test::ProcessResult;

const QStringList kWhole{"bill", "2000-01-01", "0:00", "2030-01-01", "0:00"};

Run qivctl(const QStringList& args) {
  return qiv::test::runProcess(QStringLiteral(QIVCTL_PATH), args);
}

qint64 scalar(qiv::Database& db, const QString& sql) {
  qiv::Statement st = db.prepare(sql);
  return st.step() ? st.int64(0) : -1;
}

// 30,000 records over three days, as qiv's import writes them (Denied 0),
// each of one byte received, every address in one range.
void fill(BillingFixture& fx) {
  fx.addRange("0.0.0.0", "255.255.255.255", 0, 1, 0, 3);
  fx.addZone("00:00:00", "23:59:59", 0, 0, 3);
  qiv::Transaction tx(fx.db);
  qiv::Statement st = fx.db.prepare(
      "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime,"
      " bytessent, bytesrecvd, Denied) VALUES (?1, ?2, ?3, '202.112.1.1', 1000, 0, 1, 0)");
  for (int i = 0; i < 30'000; ++i) {
    const int s = i * 8;  // 10,000 a day
    st.bindText(1, QString("2024-03-%1").arg(1 + s / 86'400, 2, 10, QChar('0')));
    st.bindText(2, QString::asprintf("%02d:%02d:%02d", s % 86'400 / 3600, s / 60 % 60, s % 60));
    st.bindText(3, QString("u%1").arg(i % 300));
    st.run();
    st.reset();
  }
  tx.commit();
}

// A Squid line of the native format, one byte received, at second t.
QByteArray squidLine(qint64 t, const char* user) {
  return QStringLiteral(
             "%1.000    100 10.1.0.5 TCP_MISS/200 1 GET http://example.com/ %2"
             " HIER_DIRECT/192.0.2.7 text/html\n")
      .arg(t)
      .arg(QString::fromLatin1(user))
      .toLatin1();
}

}  // namespace

class TstLogFaults : public QObject {
  Q_OBJECT

 private slots:
  void writtenByAnotherProgram_data();
  void writtenByAnotherProgram();
  void billDuringImport();
  void importDuringReading();
  void waitForImportBounded();
};

void TstLogFaults::writtenByAnotherProgram_data() {
  QTest::addColumn<QString>("sql");
  QTest::addColumn<QStringList>("period");
  QTest::addColumn<QString>("printed");
  QTest::addColumn<qint64>("recvd");
  QTest::addColumn<QString>("err");
  const char* row =
      "INSERT INTO proxy (rowid, logdate, logtime, clientusername, DestHostIP, Processingtime,"
      " bytessent, bytesrecvd) VALUES (";
  const QStringList hour{"bill", "2024-03-02", "10:00", "2024-03-02", "11:00"};
  // Rowids as large as SQLite allows, where a sum or product of rowid
  // spans leaves 64 bits, and sparse ones around 2^62.
  QTest::newRow("a row at the highest rowid")
      << QString(row) +
             "9223372036854775807, '2024-03-03', '10:30:00', 'zhangsan',"
             " '202.112.1.1', 1000, '-', 1)"
      << kWhole << "matched 30001 records, 301 users" << qint64(30'001) << "";
  QTest::newRow("a row at the lowest rowid")
      << QString(row) +
             "-9223372036854775808, '2024-03-03', '10:30:00', 'zhangsan',"
             " '202.112.1.1', 1000, '-', 1)"
      << kWhole << "matched 30001 records, 301 users" << qint64(30'001) << "";
  QTest::newRow("rows around 2^62")
      << QString(row) + "4611686018427387903, '2024-03-03', '10:30:00', 'a', '1.1.1.1', 1, 0, 1);" +
             row + "4611686018427387905, '2024-03-02', '10:30:00', 'b', '1.1.1.1', 1, 0, 1)"
      << kWhole << "matched 30002 records, 302 users" << qint64(30'002) << "";
  // A row deleted and another written under its rowid, or one replaced.
  const QString again = QString(row).replace("bytesrecvd)", "bytesrecvd, Denied)") +
                        "1000, '2024-03-02', '10:30:00', 'again', '202.112.1.1', 1000, 0,"
                        " 123456789, 0)";
  QTest::newRow("a row written again under an old rowid")
      << "DELETE FROM proxy WHERE rowid = 1000; " + again << hour
      << "matched 450 records, 301 users" << qint64(449 + 123'456'789) << "";
  QTest::newRow("a row replaced") << QString(again).replace("INSERT", "INSERT OR REPLACE") << hour
                                  << "matched 450 records, 301 users" << qint64(449 + 123'456'789)
                                  << "";
  // Values a request cannot have: the record cannot be read, never a credit.
  QTest::newRow("a negative byte count") << "UPDATE proxy SET bytesrecvd = -5 WHERE rowid = 15401"
                                         << hour << "matched 448 records, 300 users" << qint64(448)
                                         << "查询失败: 有1条记录无法读取，未计费。\n";
  QTest::newRow("a negative count sent as text")
      << "UPDATE proxy SET bytessent = '-7' WHERE rowid = 15401" << hour
      << "matched 448 records, 300 users" << qint64(448)
      << "查询失败: 有1条记录无法读取，未计费。\n";
}

void TstLogFaults::writtenByAnotherProgram() {
  QFETCH(QString, sql);
  QFETCH(QStringList, period);
  QFETCH(QString, printed);
  QFETCH(qint64, recvd);
  QFETCH(QString, err);
  BillingFixture fx;
  fill(fx);
  fx.db.exec(sql);
  const Run r = qivctl(period);
  QVERIFY2(r.status == 0, qPrintable(r.err));
  QVERIFY2(r.out.startsWith(printed), qPrintable(r.out));
  QCOMPARE(scalar(fx.db, "SELECT sum(TotalRecvd) FROM output"), recvd);
  QCOMPARE(r.err, err);
}

void TstLogFaults::billDuringImport() {
  // The import reads a pipe: half of the log, then, once the bill has
  // started, the rest. The bill waits for the import to end and charges
  // the whole log.
  BillingFixture fx;
  fx.addRange("0.0.0.0", "255.255.255.255", 0, 1, 0, 3);
  const QString fifo = fx.env.root() + "/access.log";
  QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QProcess import;
  import.start(QIVCTL_PATH, {"import-squid", "--utc", fifo});
  QVERIFY(import.waitForStarted());
  QFile pipe(fifo);
  QVERIFY(pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
  const qint64 t0 = 1'709'280'000;  // 2024-03-01 08:00:00 UTC
  QByteArray first, rest;
  for (int i = 0; i < 40'000; ++i) (i < 20'000 ? first : rest) += squidLine(t0 + i, "alice");
  QCOMPARE(pipe.write(first), first.size());
  for (int i = 0; i < 200 && scalar(fx.db, "SELECT count(*) FROM proxy") == 0; ++i) {
    QThread::msleep(50);
  }
  QVERIFY(scalar(fx.db, "SELECT count(*) FROM proxy") > 0);
  QProcess bill;
  bill.start(QIVCTL_PATH, kWhole);
  QVERIFY(bill.waitForStarted());
  // Still waiting after a second, and saying so.
  QVERIFY(!bill.waitForFinished(1500));
  pipe.write(rest);
  pipe.close();
  QVERIFY(import.waitForFinished(30'000));
  QCOMPARE(import.exitCode(), 0);
  QVERIFY(bill.waitForFinished(30'000));
  const QString err = QString::fromUtf8(bill.readAllStandardError());
  QVERIFY2(bill.exitCode() == 0, qPrintable(err));
  QVERIFY2(err.contains("正在导入代理日志"), qPrintable(err));
  QVERIFY2(bill.readAllStandardOutput().startsWith("matched 40000 records"), qPrintable(err));
}

void TstLogFaults::importDuringReading() {
  // A reading of the log (a bill, a report) holds it: an import that starts
  // meanwhile waits for its end, and the reading sees the log as it was
  // before the import.
  BillingFixture fx;
  fill(fx);
  const QString log = fx.env.root() + "/access.log";
  qiv::test::TestEnv::writeBytes(log, squidLine(1'709'280'000, "late"));
  qiv::SqliteLogSnapshot reading(fx.db);
  reading.open({0, 1e9}, qiv::LogSnapshot::Rows::All, 1);
  QProcess import;
  import.start(QIVCTL_PATH, {"import-squid", "--utc", log});
  QVERIFY(import.waitForStarted());
  QVERIFY(!import.waitForFinished(1500));
  qint64 n = 0;
  qiv::LogRecord rec;
  for (int p = 0; p < reading.pieces(); ++p) {
    const auto piece = reading.piece(0, p);
    while (piece->next(rec)) ++n;
  }
  QCOMPARE(n, 30'000);
  reading.close();
  QVERIFY(import.waitForFinished(30'000));
  QCOMPARE(import.exitCode(), 0);
  QVERIFY(import.readAllStandardError().contains("正在被读取"));
  QCOMPARE(scalar(fx.db, "SELECT count(*) FROM proxy WHERE clientusername = 'late'"), 1);
}

void TstLogFaults::waitForImportBounded() {
  // An import holds its lock: a bill with --wait gives up after that long,
  // with the database status, and changes nothing.
  BillingFixture fx;
  fill(fx);
  fx.db.exec("INSERT INTO output (Name, TotalFee) VALUES ('old', 1.5)");
  const qiv::ImportLock importing(fx.env.databasePath(), qiv::ImportLock::Kind::Import);
  const Run r = qivctl(QStringList{"bill", "--wait", "1"} + kWhole.mid(1));
  QCOMPARE(r.status, 4);
  QVERIFY2(r.err.contains("an import into"), qPrintable(r.err));
  QCOMPARE(scalar(fx.db, "SELECT count(*) FROM output WHERE Name = 'old'"), 1);
  // The traffic report and the monthly run take the same bound.
  const QString page = fx.env.root() + "/page.html";
  const Run t = qivctl(QStringList{"traffic", "--wait", "1", "--html", page} + kWhole.mid(1));
  QCOMPARE(t.status, 4);
  QVERIFY(!QFile::exists(page));
  QCOMPARE(qivctl({"monthly", "--wait", "1", "--month", "2024-03", "--dry-run"}).status, 4);
}

QTEST_GUILESS_MAIN(TstLogFaults)
#include "tst_logfaults.moc"
