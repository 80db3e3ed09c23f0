// The shared store's log read on one snapshot in pieces: read in order on any
// number of connections, the pieces give exactly the rows a full scan of the
// table gives for the period, in table order, whatever ids the rows have.
#include <libpq-fe.h>

#include <QDate>
#include <QTest>
#include <thread>

#include "billing/FeeFunctions.h"
#include "logstore/LogStoreSetup.h"
#include "logstore/PgConnection.h"
#include "logstore/PgLogCursor.h"
#include "logstore/PgLogSnapshot.h"
#include "tests/pg/PgFixture.h"
#include "tests/support/TestEnv.h"

using namespace qiv;
using namespace qiv::test;

namespace {

const QDate kDateZero(1899, 12, 30);

double key(QDate d, int h, int m = 0, int s = 0) {
  return periodKey(double(kDateZero.daysTo(d)), (h * 3600 + m * 60 + s) / 86400.0);
}

QString text(const RawValue& v) {
  switch (v.type) {
    case RawValue::Type::Null:
      return QStringLiteral("<null>");
    case RawValue::Type::Integer:
      return QString::number(v.integer);
    default:
      return QString::fromUtf8(v.text, v.size);
  }
}

QString line(const LogRecord& r) {
  return QStringList{text(r.date),    text(r.time),    text(r.user),
                     text(r.address), text(r.connect), text(r.sent),
                     text(r.recvd),   text(r.host),    r.denied ? "denied" : "-"}
      .join('|');
}

// The records of a line whose instant lies strictly inside the period, as
// the run judges them.
QStringList inside(const QStringList& lines, PeriodKeys period) {
  QStringList kept;
  for (const QString& l : lines) {
    const QDate d = QDate::fromString(l.section('|', 0, 0), Qt::ISODate);
    const QStringList t = l.section('|', 1, 1).split(':');
    const double k = key(d, t[0].toInt(), t[1].toInt(), t[2].toInt());
    if (period.start < k && k < period.end) kept << l;
  }
  return kept;
}

// Every piece, read on its connection (piece p on connection p mod N, each
// connection on a thread of its own), then put together in piece order.
QStringList readAll(LogSnapshot& log) {
  std::vector<QStringList> pieces(size_t(log.pieces()));
  std::vector<std::thread> threads;
  std::vector<QString> errors(size_t(log.connections()));
  for (int c = 0; c < log.connections(); ++c) {
    threads.emplace_back([&, c] {
      try {
        for (int p = c; p < log.pieces(); p += log.connections()) {
          auto src = log.piece(c, p);
          LogRecord r;
          while (src->next(r)) pieces[size_t(p)] << line(r);
        }
      } catch (const Error& e) {
        errors[size_t(c)] = e.message();
      }
    });
  }
  for (auto& t : threads) t.join();
  QStringList all;
  for (const QString& e : errors) {
    if (!e.isEmpty()) all << "<error> " + e;
  }
  for (const QStringList& p : pieces) all += p;
  return all;
}

}  // namespace

class TstPgSnapshot : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    for (const char* v :
         {"PGHOST", "PGPORT", "PGUSER", "PGDATABASE", "PGPASSWORD", "PGSERVICE", "PGOPTIONS"}) {
      qunsetenv(v);
    }
    if (!cluster_.start()) QSKIP(qPrintable("no PostgreSQL cluster: " + cluster_.why()));
    QVERIFY(cluster_.createDatabase("log"));
    PgConnection c = PgConnection::open(url());
    setupLogStore(c);
    addLogMonths(c, "2024-03-01", "2024-03-31");
    // A week of imported rows, some denied, some without bytes; then rows of
    // another program under ids at both ends of bigint, at 0, at 24:00:00
    // and written late for an early hour.
    const bool made = cluster_.exec(
        "log",
        "INSERT INTO qiv.proxy (proxyname, logdate, logtime, clientusername, desthostip, "
        "processingtime, bytessent, bytesrecvd, desthost, denied) SELECT 'p', DATE '2024-03-04' "
        "+ (i * 7 / 20000)::int, make_time(0, 0, 0) + (i * 7 * 86400 / 20000 % 86400) * interval "
        "'1 second', 'u' || i % 13, '202.38.64.' || i % 250, i % 5000, CASE WHEN i % 19 = 0 "
        "THEN NULL ELSE i END, i * 3, 'h' || i % 7, (i % 17 = 0)::int FROM "
        "generate_series(0::bigint, 19999) i;"
        "INSERT INTO qiv.proxy (id, proxyname, logdate, logtime, clientusername, desthostip, "
        "processingtime, bytessent, bytesrecvd) OVERRIDING SYSTEM VALUE VALUES "
        "(9223372036854775807, 'o', '2024-03-06', '10:30:00', 'big', '1.2.3.4', 1, 2, 3),"
        "(-9223372036854775808, 'o', '2024-03-07', '23:59:59', 'small', '1.2.3.4', 1, 2, 3),"
        "(0, 'o', '2024-03-05', '00:00:00', 'zero', '1.2.3.4', 1, 2, 3),"
        "(1, 'o', '2024-03-06', '24:00:00', 'midnight', '1.2.3.4', 1, 2, 3);"
        "INSERT INTO qiv.proxy (proxyname, logdate, logtime, clientusername, desthostip, "
        "processingtime, bytessent, bytesrecvd) VALUES "
        "('o', '2024-03-04', '01:00:00', 'late', '1.2.3.4', 1, 2, 3);"
        "ANALYZE qiv.proxy");
    QVERIFY2(made, qPrintable(cluster_.why()));
    PgLogCursor full(c, "true", PgLogScan::Rows::All);
    LogRecord r;
    while (full.next(r)) table_ << line(r);
    QCOMPARE(table_.size(), 20005);
  }
  void cleanupTestCase() { cluster_.stop(); }

  void pieces_data() {
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<bool>("cut");  // four connections cut it into pieces
    const QDate d(2024, 3, 6);
    QTest::newRow("one hour") << key(d, 10) << key(d, 11) << true;
    QTest::newRow("one day") << key(d, 0) << key(d.addDays(1), 0) << true;
    QTest::newRow("the week") << key(d.addDays(-2), 0) << key(d.addDays(5), 0) << true;
    QTest::newRow("across midnight") << key(d, 22) << key(d.addDays(1), 2) << true;
    QTest::newRow("to the second") << key(d, 23, 59, 59) << key(d.addDays(1), 0, 0, 1) << false;
    QTest::newRow("before all records")
        << key(QDate(2020, 1, 1), 0) << key(QDate(2020, 1, 2), 0) << false;
    QTest::newRow("end before start") << key(d, 11) << key(d, 10) << false;
    QTest::newRow("all years") << key(QDate(1, 1, 1), 0) << key(QDate(9999, 12, 31), 0) << true;
  }
  void pieces() {
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(bool, cut);
    const PeriodKeys period{start, end};
    for (const auto rows : {LogSnapshot::Rows::Charged, LogSnapshot::Rows::All}) {
      QStringList expected = inside(table_, period);
      if (rows == LogSnapshot::Rows::Charged) {
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](const QString& l) { return l.endsWith("denied"); }),
                       expected.end());
        // A bill reads no host.
        for (QString& l : expected) {
          QStringList f = l.split('|');
          f[7] = QStringLiteral("<null>");
          l = f.join('|');
        }
      }
      QStringList one;
      for (int n : {1, 4}) {
        PgConnection logConnection = PgConnection::open(url());
        PgLogSnapshot log(logConnection);
        log.open(period, rows, n);
        QVERIFY(!log.empty());
        const QStringList got = readAll(log);
        QCOMPARE(inside(got, period), expected);
        if (n == 1) {
          one = got;
          QCOMPARE(log.connections(), 1);
        } else {
          QCOMPARE(got, one);
          if (cut) QVERIFY2(log.pieces() > 4 && log.connections() == 4, "not cut into pieces");
        }
        log.close();
      }
    }
  }

  // A piece left after a few records can be read again on its connection,
  // and so can every other piece there: the snapshot stays.
  void pieceLeftEarly() {
    const PeriodKeys week{key(QDate(2024, 3, 4), 0), key(QDate(2024, 3, 11), 0)};
    PgConnection logConnection = PgConnection::open(url());
    PgLogSnapshot log(logConnection);
    log.open(week, LogSnapshot::Rows::All, 2);
    QVERIFY(log.pieces() > 2);
    const QStringList all = readAll(log);
    {
      auto early = log.piece(1, 0);
      LogRecord r;
      for (int i = 0; i < 3; ++i) QVERIFY(early->next(r));
    }
    QStringList again;
    for (int p = 0; p < log.pieces(); ++p) {
      auto src = log.piece(1, p);
      LogRecord r;
      while (src->next(r)) again << line(r);
    }
    QCOMPARE(again, all);
  }

  // A connection lost in the middle of a run: its piece fails with the
  // store's error, and the same snapshot reader opened again on its first
  // connection alone reads every row, as a run that goes again in turn does.
  void lostConnectionThenInTurn() {
    const PeriodKeys week{key(QDate(2024, 3, 4), 0), key(QDate(2024, 3, 11), 0)};
    PgConnection c = PgConnection::open(url());
    PgLogSnapshot log(c);
    log.open(week, LogSnapshot::Rows::All, 2);
    QCOMPARE(log.connections(), 2);
    const QString first = QString::number(PQbackendPID(c.handle()));
    QCOMPARE(pgScalar(cluster_, "log",
                      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                      "application_name = 'qiv' AND datname = 'log' AND pid <> " +
                          first),
             QString("1"));
    bool failed = false;
    try {
      auto src = log.piece(1, 1);
      LogRecord r;
      while (src->next(r)) {
      }
    } catch (const LogStoreError& e) {
      failed = e.message().contains("log store " + url());
    }
    QVERIFY(failed);
    log.close();
    log.open(week, LogSnapshot::Rows::All, 1);
    QCOMPARE(inside(readAll(log), week), inside(table_, week));
  }

  // A store set up by an earlier qiv, with its index of days alone, gets the
  // indexes of days and times and of days and ids on every month when the
  // set-up runs again.
  void setupAgainMakesTheIndex() {
    QVERIFY(cluster_.createDatabase("old"));
    PgConnection c = PgConnection::open(cluster_.url("old"));
    setupLogStore(c);
    addLogMonths(c, "2024-03-01", "2024-04-30");
    c.exec("DROP INDEX qiv.proxy_daytime; CREATE INDEX proxy_logdate ON qiv.proxy (logdate)");
    const QString indexes = QStringLiteral(
        "SELECT string_agg(indexdef, '|' ORDER BY indexdef) FROM pg_indexes WHERE schemaname = "
        "'qiv' AND tablename LIKE 'proxy_2024%' AND indexdef NOT LIKE '%(id)'");
    QVERIFY2(pgScalar(cluster_, "old", indexes).contains("(logdate)"),
             qPrintable(pgScalar(cluster_, "old", indexes)));
    setupLogStore(c);
    const QString now = pgScalar(cluster_, "old", indexes);
    // March and April, each with both and without the old one.
    QCOMPARE(now.count("(logdate, logtime)"), 2);
    QCOMPARE(now.count("(logdate, id)"), 2);
    QCOMPARE(now.count('|'), 3);
  }

  // A snapshot taken before an import began does not see it, and does not
  // hold it up; the next one sees all of it.
  void snapshotBeforeImport() {
    QVERIFY(cluster_.createDatabase("later"));
    const QString store = cluster_.url("later");
    {
      PgConnection c = PgConnection::open(store);
      setupLogStore(c);
    }
    TestEnv env;
    const QString log = env.root() + "/access.log";
    writeFile(log, randomLog(1'709'700'000, 500, 9));
    QCOMPARE(qivctl({"import", "--utc", "--log-store", store, log}).status, 0);
    const PeriodKeys all{key(QDate(2000, 1, 1), 0), key(QDate(2030, 1, 1), 0)};

    const QString count = QStringLiteral("SELECT count(*) FROM qiv.proxy");
    const qsizetype first = pgScalar(cluster_, "later", count).toLongLong();

    PgConnection beforeConnection = PgConnection::open(store);
    PgLogSnapshot before(beforeConnection);
    before.open(all, LogSnapshot::Rows::All, 2);
    writeFile(log, randomLog(1'709'700'000, 500, 9) + randomLog(1'709'800'000, 300, 10));
    const ProcessResult more = qivctl({"import", "--utc", "--log-store", store, log}, 30000);
    QVERIFY2(more.status == 0, qPrintable(more.err));
    const qsizetype second = pgScalar(cluster_, "later", count).toLongLong();
    QVERIFY(first > 0 && second > first);
    QCOMPARE(readAll(before).size(), first);

    PgConnection afterConnection = PgConnection::open(store);
    PgLogSnapshot after(afterConnection);
    after.open(all, LogSnapshot::Rows::All, 2);
    QCOMPARE(readAll(after).size(), second);
  }

 private:
  QString url() const { return cluster_.url("log"); }

  PgCluster cluster_;
  QStringList table_;  // the whole table in id order
};

QTEST_GUILESS_MAIN(TstPgSnapshot)
#include "tst_pgsnapshot.moc"
