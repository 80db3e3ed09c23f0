// The billing run over qiv.db reads a large period in parts at the same time
// and gives what reading the records in turn gives: the same rows of output
// in the same order, every fee to the bit, the same counts and messages, the
// same error.
#include <QTest>
#include <QThread>
#include <limits>

#include "billing/BillingError.h"
#include "billing/FeeComputation.h"
#include "billing/FeeFunctions.h"
#include "billing/PartedScan.h"
#include "billing/Period.h"
#include "billing/SqliteLogSource.h"
#include "store/LogMap.h"
#include "tests/billing/BillingFixture.h"
#include "tests/support/ScriptedPrompter.h"

using namespace qiv;
using qiv::test::BillingFixture;
using qiv::test::ScriptedPrompter;

namespace {

struct Run {
  ScanResult result;
  QList<QVariantMap> output;
  QStringList messages;
  QString error;
};

// inTurn: through the log source, which reads in turn; else the run of
// qiv.db, which may read in parts.
Run bill(BillingFixture& fx, const QStringList& period, bool inTurn, const ScanHooks& hooks = {}) {
  PeriodTexts t;
  for (int i = 0; i < 4; ++i) t[i] = period[i];
  ScriptedPrompter p;
  // Three records in no range told, then 全部忽略.
  for (int i = 0; i < 3; ++i) p.answerChoice(0);
  p.answerChoice(1);
  FeeComputation fc(fx.db, periodKeys(t), p);
  Run run;
  try {
    if (inTurn) {
      SqliteLogSource source(fx.db);
      run.result = fc.ScanLog(source, hooks);
    } else {
      run.result = fc.ScanLog(hooks);
    }
  } catch (const Error& e) {
    run.error = e.message();
  }
  run.output = fx.output();
  run.messages = p.texts();
  return run;
}

void addLog(BillingFixture& fx, const QVariant& date, const QVariant& time, const QString& user,
            const QString& ip, qint64 ms, const QVariant& sent = 1000,
            const QVariant& denied = QVariant()) {
  Statement st = fx.db.prepare(
      "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime, "
      "bytessent, bytesrecvd, Denied) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 2000, ?7)");
  st.bind(1, date).bind(2, time).bindText(3, user).bindText(4, ip).bindInt64(5, ms);
  st.bind(6, sent).bind(7, denied);
  st.run();
}

// Four days of 9,600 records each, the 2nd of March imported in two halves
// with the 3rd between them (its evening first), and records that cannot be
// read or placed at the start, in the middle and at the end of the table.
// Imported: the rows as qiv's import writes them (Denied 0, placed in the map
// of the log), else as another program writes them (Denied Null).
void fillLog(BillingFixture& fx, bool imported = false) {
  const QVariant allowed = imported ? QVariant(0) : QVariant();
  fx.addRange("10.0.0.0", "10.255.255.255", 2, 3, 60, 1);
  fx.addRange("11.0.0.0", "11.255.255.255", 1, 1, 7, 2);
  fx.addZone("00:00:00", "08:00:00", 1, 1, 1);
  fx.addZone("08:00:00", "23:59:59", 2, 2, 1);
  fx.addZone("00:00:00", "23:59:59", 3, 1, 2);
  fx.addGroup("g1", "u1");
  fx.db.exec("PRAGMA ignore_check_constraints = ON");
  Transaction tx(fx.db);
  int n = 0;
  const auto odd = [&] {
    addLog(fx, QVariant(), "12:00:00", "null-date", "10.0.0.1", 1000, 1000, allowed);
    addLog(fx, "yesterday", "12:00:00", "bad-date", "10.0.0.1", 1000, 1000, allowed);
    addLog(fx, "2024-03-02", QVariant(), "null-time", "10.0.0.1", 1000, 1000, allowed);
    addLog(fx, QByteArray("2024-03-02"), "12:00:00", "blob-date", "10.0.0.1", 1000, 1000, allowed);
    addLog(fx, "2024-03-02", "9:30", "other-time-form", "10.0.0.1", 1000, 1000, allowed);
    addLog(fx, "2024-03-02", "12:00:00", "bad-bytes", "10.0.0.1", 1000, "many", allowed);
  };
  const auto day = [&](const char* date, int fromSec, int toSec) {
    for (int s = fromSec; s < toSec; s += 9) {
      ++n;
      // Users come back in runs and at random; one in 50 goes to no range,
      // one in 97 has no name, one in 89 was denied.
      const QString user = n % 97 == 0 ? QString() : QString("u%1").arg((n / 3) % 41);
      const QString ip = n % 50 == 0 ? "192.168.0.1" : QString("1%1.0.0.%2").arg(n % 2).arg(n % 7);
      addLog(fx, date, QString::asprintf("%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60), user, ip,
             (n % 13) * 517'003 + n % 1000, (n * 7919) % 100'000,
             n % 89 == 0 ? QVariant(1) : allowed);
    }
  };
  odd();
  day("2024-03-01", 0, 86'400);
  day("2024-03-02", 43'200, 86'400);
  odd();
  day("2024-03-03", 0, 86'400);
  day("2024-03-02", 0, 43'200);
  day("2024-03-04", 0, 86'400);
  odd();
  // As the import places its rows.
  if (imported) LogMap::placeUpTo(fx.db, std::numeric_limits<qint64>::max());
  tx.commit();
}

}  // namespace

class TstPartedScan : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void partsAsInTurn_data();
  void partsAsInTurn();
  void sumOutOfRangeAsInTurn();
  void progressInParts();
  void progressHookStopsTheRun();

 private:
  BillingFixture* fx_ = nullptr;
  BillingFixture* imported_ = nullptr;
};

void TstPartedScan::initTestCase() {
  fx_ = new BillingFixture;
  fillLog(*fx_);
  imported_ = new BillingFixture;
  fillLog(*imported_, true);
}

void TstPartedScan::partsAsInTurn_data() {
  QTest::addColumn<QStringList>("period");
  QTest::addColumn<bool>("inParts");
  QTest::addColumn<bool>("imported");
  const struct {
    const char* name;
    QStringList period;
    bool inParts;
    bool importedInParts;
  } cases[] = {
      {"whole log", {"2000-1-1", "0:00", "2030-1-1", "0:00"}, true, true},
      // Placed through the index: the half imported first lies before the
      // first and last records of the day by time.
      {"day in two halves", {"2024-3-2", "0:00", "2024-3-3", "0:00"}, true, true},
      {"crossing midnight", {"2024-3-2", "6:00", "2024-3-3", "18:00"}, true, true},
      {"all but the edges", {"2024-3-1", "0:00", "2024-3-4", "23:00"}, true, true},
      // Imported, the rows of bad bytes at 12:00:00 at the start, in the
      // middle and at the end of the table put the minute's entries around
      // all of it.
      {"one hour", {"2024-3-2", "12:00", "2024-3-2", "13:00"}, false, true},
      {"before all records", {"2020-1-1", "0:00", "2020-1-2", "0:00"}, false, false},
  };
  for (const bool imported : {false, true}) {
    for (const auto& c : cases) {
      QTest::addRow("%s%s", c.name, imported ? ", imported" : "")
          << c.period << (imported ? c.importedInParts : c.inParts) << imported;
    }
  }
}

void TstPartedScan::partsAsInTurn() {
  QFETCH(QStringList, period);
  QFETCH(bool, inParts);
  QFETCH(bool, imported);
  BillingFixture& fx = imported ? *imported_ : *fx_;
  if (inParts && QThread::idealThreadCount() < 2) QSKIP("one thread only: the run reads in turn");
  const Run want = bill(fx, period, true);
  const Run got = bill(fx, period, false);
  QCOMPARE(want.result.parts, 1);
  if (inParts) {
    QVERIFY2(got.result.parts > 1, qPrintable(QString::number(got.result.parts)));
  } else {
    QCOMPARE(got.result.parts, 1);
  }
  QVERIFY(got.error.isEmpty());
  QCOMPARE(got.output, want.output);  // TotalFee compared as a double: bit for bit
  QCOMPARE(got.messages, want.messages);
  QCOMPARE(got.result.outcome, want.result.outcome);
  QCOMPARE(got.result.read, want.result.read);
  QCOMPARE(got.result.matched, want.result.matched);
  QCOMPARE(got.result.skipped, want.result.skipped);
  QCOMPARE(got.result.notFound, want.result.notFound);
  QCOMPARE(got.result.users, want.result.users);
  QCOMPARE(got.result.totalFee, want.result.totalFee);
  if (inParts) {
    // The fixture says something: unreadable and unplaced records, records
    // in no range, rows without a name.
    QVERIFY(want.result.skipped >= 6);
    QVERIFY(want.result.notFound > 4);
    QCOMPARE(want.messages.count(QStringLiteral("此记录的IP地址不在数据库中。")), 4);
  }
}

void TstPartedScan::sumOutOfRangeAsInTurn() {
  // One user's bytes sum beyond 64 bits only over the whole period: each
  // part alone stays inside, the merge does not. The error is the one of
  // the run in turn, and output keeps what it held.
  BillingFixture fx;
  fillLog(fx);
  const qint64 big = std::numeric_limits<qint64>::max() / 2 + 1;
  fx.db.exec(QString("UPDATE proxy SET clientusername = 'huge', bytessent = %1 WHERE rowid IN ("
                     "SELECT min(rowid) FROM proxy WHERE logdate = '2024-03-01' AND"
                     " DestHostIP = '10.0.0.1' AND Denied IS NULL UNION "
                     "SELECT max(rowid) FROM proxy WHERE logdate = '2024-03-04' AND"
                     " DestHostIP = '10.0.0.1' AND Denied IS NULL)")
                 .arg(big));
  const QStringList whole{"2000-1-1", "0:00", "2030-1-1", "0:00"};
  const Run want = bill(fx, whole, true);
  const Run got = bill(fx, whole, false);
  QVERIFY2(want.error.contains("huge"), qPrintable(want.error));
  QCOMPARE(got.error, want.error);
  QCOMPARE(got.messages, want.messages);
  QVERIFY(got.output.isEmpty());
}

void TstPartedScan::progressInParts() {
  // The bar moves forward only and ends where it ends in turn: at every
  // record read, of the rows of the stretch.
  const QStringList whole{"2000-1-1", "0:00", "2030-1-1", "0:00"};
  QList<std::pair<qint64, qint64>> calls;
  ScanHooks hooks;
  hooks.progress = [&](qint64 read, qint64 total) { calls.append({read, total}); };
  bill(*fx_, whole, true, hooks);
  const auto inTurn = calls.last();
  calls.clear();
  const Run got = bill(*fx_, whole, false, hooks);
  QVERIFY(got.error.isEmpty());
  QVERIFY(got.result.parts > 1 || QThread::idealThreadCount() < 2);
  QVERIFY(!calls.isEmpty());
  for (qsizetype i = 0; i < calls.size(); ++i) {
    QVERIFY(calls[i].first <= calls[i].second);
    if (i > 0) QVERIFY(calls[i].first >= calls[i - 1].first);
  }
  QCOMPARE(calls.last(), inTurn);
  QCOMPARE(calls.last().first, got.result.read);
}

void TstPartedScan::progressHookStopsTheRun() {
  // An error in the progress hook (a window that goes away) ends the run at
  // once, with every part stopped and nothing written.
  const QStringList whole{"2000-1-1", "0:00", "2030-1-1", "0:00"};
  const Run before = bill(*fx_, whole, false);
  QVERIFY(!before.output.isEmpty());
  emptyOutput(fx_->db);
  int calls = 0;
  ScanHooks hooks;
  hooks.progress = [&](qint64, qint64) {
    ++calls;
    throw BillingError("stopped");
  };
  const Run got = bill(*fx_, whole, false, hooks);
  QCOMPARE(got.error, QString("stopped"));
  QCOMPARE(calls, 1);
  QVERIFY(got.output.isEmpty());
}

QTEST_GUILESS_MAIN(TstPartedScan)
#include "tst_partedscan.moc"
