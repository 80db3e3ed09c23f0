// Billing runs under trouble, with qivctl as real processes on a real data
// folder: two runs at once, runs killed part way, a locked or read-only
// database, an import holding the write lock, a disk that fills up at the
// commit, sums beyond 64 bits and runs in which no matched record could be
// charged. A run that does not finish
// leaves the result and the saved period as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include "billing/BillingError.h"
#include "billing/BillingLock.h"
#include "billing/BillingRun.h"
#include "store/DbError.h"
#include "store/LockWait.h"
#include "store/Settings.h"
#include "tests/billing/BillingFixture.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/ProcessRun.h"
#include "tests/support/ScriptedPrompter.h"

using namespace qiv;
using qiv::test::BillingFixture;

namespace {

using Run = qiv::test::ProcessResult;

const QStringList kMarch = {"2024-3-1", "0:00", "2024-3-31", "23:59"};
const QStringList kFirstHalf = {"2024-3-1", "0:00", "2024-3-16", "0:00"};

Run qivctl(const QStringList& args) {
  return qiv::test::runProcess(QStringLiteral(QIVCTL_PATH), args);
}

QStringList bill(const QStringList& period, const QStringList& options = {}) {
  return QStringList{"bill"} + options + period;
}

// `users` users with `each` records apiece, spread over the days of March,
// all charged by one range and one zone.
void fillLog(BillingFixture& fx, int users, int each) {
  fx.addRange("0.0.0.0", "255.255.255.255", 1, 2, 3, 1);
  fx.addZone("00:00:00", "23:59:59", 1, 1, 1);
  Transaction tx(fx.db);
  Statement st = fx.db.prepare(
      "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime, "
      "bytessent, bytesrecvd) VALUES (?1, '12:00:00', ?2, '10.0.0.1', ?3, ?4, ?5)");
  for (int u = 0; u < users; ++u) {
    for (int i = 0; i < each; ++i) {
      st.bindText(1, QString("2024-03-%1").arg(1 + (u + i) % 30, 2, 10, QChar('0')));
      st.bindText(2, QString("user%1").arg(u));
      st.bindInt64(3, 1000 * (i + 1)).bindInt64(4, 100 * u + i).bindInt64(5, 1000 * u + i);
      st.run();
      st.reset();
    }
  }
  tx.commit();
}

// Every column of every row of output, in table order: what a reader sees.
QStringList outputRows(Database& db) {
  QStringList rows;
  Statement st = db.prepare("SELECT * FROM output ORDER BY No");
  while (st.step()) {
    QStringList cells;
    for (int c = 0; c < st.columnCount(); ++c) cells.append(st.value(c).toString());
    rows.append(cells.join('|'));
  }
  return rows;
}

QStringList savedPeriod() {
  return {ReadSetting("qiv", "startup", "date"), ReadSetting("qiv", "startup", "time"),
          ReadSetting("qiv", "end", "date"), ReadSetting("qiv", "end", "time")};
}

// Makes the database file read-only for this process's user, root included.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const QString& path) : path_(path) {
    if (geteuid() == 0) {
      immutable_ = QProcess::execute("chattr", {"+i", path}) == 0;
      ok_ = immutable_;
    } else {
      ok_ = ::chmod(QFile::encodeName(path).constData(), 0444) == 0;
    }
  }
  ~ReadOnlyFile() {
    if (immutable_) QProcess::execute("chattr", {"-i", path_});
    ::chmod(QFile::encodeName(path_).constData(), 0644);
  }
  bool ok() const { return ok_; }

 private:
  QString path_;
  bool ok_ = false;
  bool immutable_ = false;
};

}  // namespace

class TstBillRun : public QObject {
  Q_OBJECT

 private slots:
  void twoRunsAtOnce();
  void killedRunLeavesOldOrNew();
  void failedRunChangesNothing_data();
  void failedRunChangesNothing();
  void waitsForLongImport();
  void overflowChangesNothing();
  void nothingChargedIsNoSuccess();
  void runInProcess();
};

void TstBillRun::twoRunsAtOnce() {
  BillingFixture fx;
  fillLog(fx, 301, 2000);
  QProcess a, b;
  a.start(QIVCTL_PATH, bill(kMarch));
  b.start(QIVCTL_PATH, bill(kFirstHalf));
  QVERIFY(a.waitForFinished(60000) && b.waitForFinished(60000));
  QCOMPARE(a.exitCode(), 0);
  QCOMPARE(b.exitCode(), 0);
  const QStringList together = outputRows(fx.db);
  QCOMPARE(together.size(), 301);
  // What is left is the result of the saved period, as a run alone gives it.
  const QStringList period = savedPeriod();
  QVERIFY2(period == kMarch || period == kFirstHalf, qPrintable(period.join(' ')));
  QCOMPARE(qivctl(bill(period)).status, 0);
  QCOMPARE(outputRows(fx.db), together);
}

void TstBillRun::killedRunLeavesOldOrNew() {
  BillingFixture fx;
  fillLog(fx, 20000, 10);
  QCOMPARE(qivctl(bill(kFirstHalf)).status, 0);
  const QStringList newRows = outputRows(fx.db);
  QElapsedTimer clock;
  clock.start();
  QCOMPARE(qivctl(bill(kMarch)).status, 0);
  const qint64 runMs = clock.elapsed();
  const QStringList oldRows = outputRows(fx.db);
  QVERIFY(oldRows != newRows);

  // Killed at points spread over the whole run: reading the log, charging,
  // writing the rows.
  for (const double at : {0.1, 0.3, 0.5, 0.7, 0.8, 0.9, 0.95}) {
    QProcess p;
    p.start(QIVCTL_PATH, bill(kFirstHalf));
    QVERIFY(p.waitForStarted());
    QTest::qSleep(int(runMs * at));
    p.kill();
    p.waitForFinished();
    const QStringList rows = outputRows(fx.db);
    const QString where = QString("killed at %1 of %2 ms").arg(at).arg(runMs);
    QVERIFY2(rows == oldRows || rows == newRows,
             qPrintable(where + QString(": %1 rows").arg(rows.size())));
    const QStringList period = savedPeriod();
    QVERIFY2(period == kMarch || period == kFirstHalf, qPrintable(where));
    if (rows == newRows) QCOMPARE(qivctl(bill(kMarch)).status, 0);
  }
}

void TstBillRun::failedRunChangesNothing_data() {
  QTest::addColumn<QString>("trouble");
  QTest::newRow("locked after the wait") << "locked";
  QTest::newRow("another run past the wait") << "billing";
  QTest::newRow("read-only file") << "read-only";
  QTest::newRow("disk full at the commit") << "commit";
}

void TstBillRun::failedRunChangesNothing() {
  QFETCH(QString, trouble);
  BillingFixture fx;
  fillLog(fx, 3, 2);
  QCOMPARE(qivctl(bill(kMarch)).status, 0);
  const QStringList before = outputRows(fx.db);
  QCOMPARE(before.size(), 3);

  Run r;
  if (trouble == "locked") {
    // Another program holds the write lock for longer than the run waits.
    Database other = Database::open(fx.env.databasePath());
    Transaction hold(other);
    r = qivctl(bill(kFirstHalf, {"--wait", "2"}));
    QVERIFY2(r.err.contains("请稍候: 数据库 " + fx.env.databasePath() + " 正被另一个程序使用"),
             qPrintable(r.err));
    QVERIFY2(r.err.contains("database is locked"), qPrintable(r.err));
  } else if (trouble == "billing") {
    const BillingLock running(fx.env.databasePath());
    r = qivctl(bill(kFirstHalf, {"--wait=2"}));
    QVERIFY2(r.err.contains("请稍候: 另一次计费正在数据库 " + fx.env.databasePath()),
             qPrintable(r.err));
    QVERIFY2(r.err.contains("another billing run"), qPrintable(r.err));
  } else if (trouble == "commit") {
    // Files end at 4 KiB: the settings file, which the run writes just
    // before its commit, fits; the pages that the commit itself writes to the
    // write-ahead log do not. The test's own connection keeps the shared
    // memory file in place, so opening the database writes nothing.
    r = qiv::test::runProcess(QIVCTL_PATH, bill(kFirstHalf), {}, 60000,
                              [] { qiv::test::FileSizeLimit::applyInChild(4096); });
    QVERIFY2(r.err.contains("disk I/O error") || r.err.contains("disk is full"), qPrintable(r.err));
  } else {
    fx.db.close();
    ReadOnlyFile ro(fx.env.databasePath());
    if (!ro.ok()) QSKIP("the database file cannot be made read-only here");
    r = qivctl(bill(kFirstHalf));
    QVERIFY2(r.err.contains("readonly"), qPrintable(r.err));
  }
  QCOMPARE(r.status, 4);
  QVERIFY(r.out.isEmpty());
  fx.db = Database::open(fx.env.databasePath());
  QCOMPARE(savedPeriod(), kMarch);
  QCOMPARE(outputRows(fx.db), before);
}

void TstBillRun::waitsForLongImport() {
  BillingFixture fx;
  fillLog(fx, 3, 2);
  // An import holds the write lock for longer than ten seconds.
  Database importer = Database::open(fx.env.databasePath());
  auto hold = std::make_unique<Transaction>(importer);
  QProcess p;
  p.start(QIVCTL_PATH, bill(kMarch));
  QVERIFY(p.waitForStarted());
  const auto stop = qScopeGuard([&] { p.kill(), p.waitForFinished(); });
  QElapsedTimer clock;
  clock.start();
  // It says that it waits, and what for, while it waits.
  QString waiting;
  while (!waiting.contains(fx.env.databasePath()) && clock.elapsed() < 9000) {
    QTest::qWait(100);
    waiting += QString::fromUtf8(p.readAllStandardError());
  }
  QVERIFY2(waiting.contains(fx.env.databasePath()), qPrintable(waiting));
  QTest::qWait(int(std::max<qint64>(0, 11500 - clock.elapsed())));
  QCOMPARE(p.state(), QProcess::Running);
  hold.reset();
  QVERIFY(p.waitForFinished(60000));
  QCOMPARE(p.exitCode(), 0);
  QCOMPARE(outputRows(fx.db).size(), 3);
  QCOMPARE(savedPeriod(), kMarch);
}

void TstBillRun::overflowChangesNothing() {
  BillingFixture fx;
  fillLog(fx, 2, 1);
  QCOMPARE(qivctl(bill(kMarch)).status, 0);
  const QStringList before = outputRows(fx.db);
  // Ten requests of almost 10^18 bytes each: their sum leaves 64 bits.
  for (int i = 0; i < 10; ++i) {
    fx.addLog("2024-03-05", "10:00:00", "li wei", "10.0.0.2", 1000, 0,
              qint64(999'999'999'999'999'999));
  }
  const Run r = qivctl(bill(kFirstHalf));
  QCOMPARE(r.status, 4);
  QVERIFY(r.out.isEmpty());
  QVERIFY2(r.err.contains("li wei") && r.err.contains("Recvd"), qPrintable(r.err));
  QCOMPARE(outputRows(fx.db), before);
  QCOMPARE(savedPeriod(), kMarch);
}

void TstBillRun::nothingChargedIsNoSuccess() {
  BillingFixture fx;
  fx.addRange("10.0.0.0", "10.255.255.255", 1, 1, 1, 1);
  fx.addLog("2024-03-01", "12:00:00", "old", "10.0.0.1", 1000);
  QCOMPARE(qivctl(bill(kMarch)).status, 0);
  fx.db.exec("DELETE FROM proxy");
  for (const char* ip : {"11.0.0.1", "12.0.0.1", "13.0.0.1"}) {
    fx.addLog("2024-03-02", "12:00:00", "li", ip, 1000);
  }
  const Run r = qivctl(bill(kFirstHalf));
  QCOMPARE(r.status, 3);
  QVERIFY(r.out.isEmpty());
  const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
  QCOMPARE(lines.size(), 4);
  QCOMPARE(lines.last(), QString("qivctl bill: 3 matched records could not be charged "
                                 "(their addresses are in no range)"));
  // A run that charged nothing still saves its period and empties output.
  QVERIFY(outputRows(fx.db).isEmpty());
  QCOMPARE(savedPeriod(), kFirstHalf);
}

// The run the window makes, in this process: the same result as qivctl
// bill's; the log is made once its turn has come, the hourglass shown and
// the lock held throughout; a log that cannot be made changes nothing and
// leaves the lock free.
void TstBillRun::runInProcess() {
  BillingFixture fx;
  fillLog(fx, 7, 40);
  QCOMPARE(qivctl(bill(kFirstHalf)).status, 0);
  const QStringList byCommand = outputRows(fx.db);
  QVERIFY(!byCommand.isEmpty());
  QCOMPARE(qivctl(bill(kMarch)).status, 0);
  const QStringList before = outputRows(fx.db);

  test::ScriptedPrompter p;
  setLockWaitLimit(0);
  const auto restore = qScopeGuard([] { setLockWaitLimit(-1); });
  PeriodTexts half;
  for (int f = 0; f < PeriodTexts::FieldCount; ++f) half[f] = kFirstHalf[f];
  QStringList steps;
  const auto lockHeld = [&] {
    try {
      const BillingLock another(fx.env.databasePath());
    } catch (const DbError&) {
      return true;
    }
    return false;
  };
  BillingRun::Hooks hooks;
  hooks.started = [&] { steps << QString("started %1 %2").arg(lockHeld()).arg(p.busy()); };
  const BillingRun failing(
      [&](Database&) -> std::unique_ptr<LogSnapshot> {
        steps << "log";
        throw BillingError("no log");
      },
      2);
  QVERIFY_THROWS_EXCEPTION(BillingError, failing.run(fx.db, half, p, hooks));
  QCOMPARE(steps, QStringList({"started 1 1", "log"}));
  QVERIFY(!lockHeld());
  QVERIFY(!p.busy());
  QCOMPARE(outputRows(fx.db), before);
  QCOMPARE(savedPeriod(), kMarch);

  steps.clear();
  const BillingRun run(
      [&](Database& db) {
        steps << QString("log %1").arg(&db == &fx.db);
        return qivDbLog()(db);
      },
      2);
  const ScanResult r = run.run(fx.db, half, p, hooks);
  QCOMPARE(steps, QStringList({"started 1 1", "log 1"}));
  QCOMPARE(r.outcome, ScanResult::Outcome::Matched);
  QCOMPARE(r.users, qint64(byCommand.size()));
  QVERIFY(!lockHeld());
  QVERIFY(!p.busy());
  QCOMPARE(outputRows(fx.db), byCommand);
  QCOMPARE(savedPeriod(), kFirstHalf);
}

QTEST_GUILESS_MAIN(TstBillRun)
#include "tst_billrun.moc"
