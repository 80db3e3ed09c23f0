// The billing run reads only the records its period can hold, through the
// map of the log's minutes (rows of qiv's import) and the date index (rows
// that other programs wrote), and gives the same results as reading the
// whole log: the same rows of output in the same order, the same counts and
// messages, also after other programs changed the rows.
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include "billing/FeeComputation.h"
#include "billing/Period.h"
#include "billing/SqliteLogSource.h"
#include "store/LogMap.h"
#include "store/Paths.h"
#include "store/Schema.h"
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
};

Run bill(Database& db, const QStringList& period, SqliteLogSource* source = nullptr) {
  PeriodTexts t;
  for (int i = 0; i < 4; ++i) t[i] = period[i];
  ScriptedPrompter p;
  p.answerChoice(0);
  emptyOutput(db);
  FeeComputation fc(db, periodKeys(t), p);
  SqliteLogSource own(db);
  Run run;
  run.result = fc.ScanLog(source ? *source : own);
  Statement st = db.prepare("SELECT * FROM output ORDER BY No");
  while (st.step()) {
    QVariantMap row;
    for (int c = 0; c < st.columnCount(); ++c) row.insert(st.columnName(c), st.value(c));
    run.output.append(row);
  }
  run.messages = p.texts();
  return run;
}

void addLog(BillingFixture& fx, const QVariant& date, const QVariant& time, const QString& user,
            int ms = 60'000, QVariant denied = QVariant()) {
  Statement st = fx.db.prepare(
      "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime, "
      "bytessent, bytesrecvd, Denied) VALUES (?1, ?2, ?3, '10.0.0.1', ?4, 1000, 2000, ?5)");
  st.bind(1, date).bind(2, time).bindText(3, user).bindInt64(4, ms).bind(5, denied);
  st.run();
}

// Four days of log, a day imported late (out of table order), a denied
// request, and records whose date or time cannot be placed. Imported: the
// rows as qiv's import writes them (Denied 0, placed in the map), else as
// another program writes them (Denied Null, in the index).
void fillLog(BillingFixture& fx, bool imported = false) {
  const QVariant allowed = imported ? QVariant(0) : QVariant();
  fx.addRange("0.0.0.0", "255.255.255.255", 2, 3, 60, 1);
  fx.addZone("00:00:00", "08:00:00", 1, 1, 1);
  fx.addZone("08:00:00", "23:59:59", 2, 2, 1);
  fx.db.exec("PRAGMA ignore_check_constraints = ON");
  Transaction tx(fx.db);
  const char* days[] = {"2024-03-01", "2024-03-02", "2024-03-04"};
  int n = 0;
  for (const char* day : days) {
    for (int h = 0; h < 24; ++h) {
      for (int m = 0; m < 60; m += 20) {
        ++n;
        addLog(fx, day, QString::asprintf("%02d:%02d:00", h, m), QString("u%1").arg(n % 7),
               (n % 5) * 900'000, allowed);
        if (h == 12 && m == 20) addLog(fx, day, "12:30:00", "denied", 1000, 1);
      }
    }
  }
  // Unreadable, wherever the index would put them.
  addLog(fx, QVariant(), "12:00:00", "null-date", 60'000, allowed);
  addLog(fx, "yesterday", "12:00:00", "bad-date", 60'000, allowed);
  addLog(fx, "2024-02-30", "12:00:00", "no-such-day", 60'000, allowed);
  addLog(fx, "2024-03-01", QVariant(), "null-time", 60'000, allowed);
  addLog(fx, "2023-01-01", "25:00:00", "bad-time-outside", 60'000, allowed);
  // A blob reads as its bytes: a date, but one the index sorts after all texts.
  addLog(fx, QByteArray("2024-03-02"), "12:00:00", "blob-date", 60'000, allowed);
  // Readable, but not in the stored form: charged when inside the period.
  addLog(fx, "2024/3/2", "12:00:00", "other-date-form", 60'000, allowed);
  addLog(fx, "2024-03-02", "9:30", "other-time-form", 60'000, allowed);
  // The 3rd, imported after the 4th.
  for (int h = 0; h < 24; ++h)
    addLog(fx, "2024-03-03", QString::asprintf("%02d:10:00", h), "late", 60'000, allowed);
  addLog(fx, "2024-03-03", "23:59:59", "last-second", 7'200'000, allowed);
  addLog(fx, "2024-03-04", "00:00:00", "midnight", 60'000, allowed);
  // As the import places its rows.
  if (imported) LogMap::placeUpTo(fx.db, 1'000'000);
  tx.commit();
}

}  // namespace

class TstLogScan : public QObject {
  Q_OBJECT

 private slots:
  void periodsAsFullScan_data();
  void periodsAsFullScan();
  void olderFileGetsTheIndex_data();
  void olderFileGetsTheIndex();
  void changesByOtherPrograms_data();
  void changesByOtherPrograms();
  void renumberedRows();
  void newRowsWhileAnotherWrites();
};

namespace {

// The run over the period through source (on the file as it is), and on a
// copy of the file read whole: they must agree in everything.
void billAsFullScan(BillingFixture& fx, const QStringList& period, SqliteLogSource& source,
                    Run& got, Run& want) {
  const QString copy = fx.env.root() + "/full.db";
  QFile::remove(copy);
  fx.db.exec(QString("VACUUM INTO '%1'").arg(copy));
  Database full = Database::open(copy);
  full.exec("DROP INDEX proxy_logdate");
  got = bill(fx.db, period, &source);
  want = bill(full, period);
  QCOMPARE(got.output, want.output);
  QCOMPARE(got.messages, want.messages);
  QCOMPARE(got.result.outcome, want.result.outcome);
  QCOMPARE(got.result.matched, want.result.matched);
  QCOMPARE(got.result.skipped, want.result.skipped);
  QCOMPARE(got.result.notFound, want.result.notFound);
  QCOMPARE(got.result.totalFee, want.result.totalFee);
}

// The same, and whether the run read only part of the table.
void compareWithFullScan(BillingFixture& fx, const QStringList& period, bool restricted) {
  SqliteLogSource source(fx.db);
  Run got, want;
  billAsFullScan(fx, period, source, got, want);
  if (QTest::currentTestFailed()) return;
  QCOMPARE(source.wholeTable(), !restricted);
}

const QStringList kDay{"2024-3-2", "0:00", "2024-3-3", "0:00"};

}  // namespace

void TstLogScan::changesByOtherPrograms_data() {
  QTest::addColumn<QString>("sql");
  const char* const row =
      "INSERT INTO proxy (rowid, logdate, logtime, clientusername, DestHostIP, Processingtime,"
      " bytessent, bytesrecvd, Denied) VALUES ";
  QTest::newRow("date moved into the period")
      << "UPDATE proxy SET logdate = '2024-03-02' WHERE clientusername = 'late'"
         " AND logtime = '05:10:00'";
  QTest::newRow("date moved out of the period")
      << "UPDATE proxy SET logdate = '2024-03-09' WHERE logdate = '2024-03-02'"
         " AND logtime = '10:00:00'";
  QTest::newRow("time moved to the period's end")
      << "UPDATE proxy SET logtime = '23:59:58', logdate = '2024-03-02'"
         " WHERE logdate = '2024-03-04' AND logtime = '10:00:00'";
  QTest::newRow("rowid changed")
      << "UPDATE proxy SET rowid = 5000 WHERE logdate = '2024-03-02' AND logtime = '10:20:00'";
  QTest::newRow("denied request allowed")
      << "UPDATE proxy SET Denied = 0 WHERE clientusername = 'denied' AND logdate = '2024-03-02'";
  QTest::newRow("Denied taken away")
      << "UPDATE proxy SET Denied = NULL, logdate = '2024-03-02' WHERE logdate = '2024-03-04'"
         " AND logtime = '11:00:00'";
  QTest::newRow("written with Denied since the import")
      << QString(row) + "(NULL, '2024-03-02', '10:30:00', 'writer', '10.0.0.1', 60000, 1, 2, 0)";
  // Placed by the next run: charged as any value but 1, or read by every
  // run when the date or time is not one in the stored form.
  QTest::newRow("written with Denied 2 since the import")
      << QString(row) + "(NULL, '2024-03-02', '10:30:00', 'two', '10.0.0.1', 60000, 1, 2, 2)";
  QTest::newRow("written with a blob date and Denied since the import")
      << QString(row) +
             "(NULL, CAST('2024-03-02' AS BLOB), '10:30:00', 'blob', '10.0.0.1', 60000, 1, 2, 0)";
  QTest::newRow("written with a time of another form and Denied since the import")
      << QString(row) + "(NULL, '2024-03-02', '9:30', 'form', '10.0.0.1', 60000, 1, 2, 0)";
  QTest::newRow("a placed row's date made a blob")
      << "UPDATE proxy SET logdate = CAST(logdate AS BLOB) WHERE logdate = '2024-03-02'"
         " AND logtime = '10:00:00'";
  QTest::newRow("written by the proxy since the import")
      << QString(row) + "(NULL, '2024-03-02', '10:30:00', 'proxy', '10.0.0.1', 60000, 1, 2, NULL)";
  QTest::newRow("deleted")
      << "DELETE FROM proxy WHERE logdate = '2024-03-02' AND logtime < '06:00:00'";
  QTest::newRow("deleted, the rowid given again to a row of the proxy")
      << "DELETE FROM proxy WHERE rowid = 100;" + QString(row) +
             "(100, '2024-03-02', '10:30:00', 'again', '10.0.0.1', 60000, 1, 2, NULL)";
  // Another program writes the last placed row again (an overlapping import
  // of the same log), then the file is renumbered before a run placed it:
  // the row now at MappedTo has the mark of the one placed there, and the
  // map seems to hold.
  QTest::newRow("the last placed row written again, then renumbered")
      << "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime, "
         "bytessent,"
         " bytesrecvd, Denied) SELECT logdate, logtime, clientusername, DestHostIP, Processingtime,"
         " bytessent, bytesrecvd, Denied FROM proxy WHERE rowid = (SELECT MappedTo FROM "
         "proxy_mapped);"
         " DELETE FROM proxy WHERE rowid = 1; UPDATE proxy SET rowid = rowid - 1; DELETE FROM "
         "proxy_loose";
  QTest::newRow("the last placed row deleted")
      << "DELETE FROM proxy WHERE rowid = (SELECT MappedTo FROM proxy_mapped)";
}

void TstLogScan::changesByOtherPrograms() {
  QFETCH(QString, sql);
  BillingFixture fx;
  fillLog(fx, true);
  fx.db.exec(sql);
  // Not seen yet: the mark cannot tell a row from a copy of it.
  const bool copied = QByteArray(QTest::currentDataTag()).startsWith("the last placed row written");
  if (copied) QEXPECT_FAIL("", "a copy of the row at MappedTo, renumbered, is not seen", Abort);
  compareWithFullScan(fx, kDay, true);
  if (copied) return;
  // Once more, after the run placed what was new.
  compareWithFullScan(fx, kDay, true);
}

void TstLogScan::renumberedRows() {
  BillingFixture fx;
  fillLog(fx, true);
  // VACUUM, or a dump read back into a new file, may number the rows again:
  // here the first ten are deleted and the others move down by ten, as a
  // renumbering does, and nothing tells the map.
  const char* const renumber =
      "DELETE FROM proxy WHERE rowid <= 10; UPDATE proxy SET rowid = rowid - 10;"
      " DELETE FROM proxy_loose";
  fx.db.exec(renumber);
  QVERIFY(!LogMap::holds(fx.db));
  // The run makes the map again before it reads.
  compareWithFullScan(fx, kDay, true);
  QVERIFY(LogMap::holds(fx.db));
  // A file that cannot be written to keeps the map that does not hold:
  // the whole table is read.
  fx.db.exec(renumber);
  Database readOnly = Database::open(paths::databasePath(), Database::Mode::ReadOnly);
  SqliteLogSource source(readOnly);
  PeriodTexts t;
  for (int i = 0; i < 4; ++i) t[i] = kDay[i];
  const LogRows rows = source.plan(periodKeys(t));
  QVERIFY(source.wholeTable());
  Statement span = fx.db.prepare("SELECT max(rowid) - min(rowid) + 1 FROM proxy");
  QVERIFY(span.step());
  QCOMPARE(rows.count(), span.int64(0));
}

void TstLogScan::periodsAsFullScan_data() {
  QTest::addColumn<QStringList>("period");
  // Records the restricted run reads at most (-1: any).
  QTest::addColumn<int>("mostRead");
  QTest::addColumn<bool>("imported");
  const struct {
    const char* name;
    QStringList period;
    int mostRead;
  } cases[] = {
      {"whole log", {"2000-1-1", "0:00", "2030-1-1", "0:00"}, -1},
      {"one day", {"2024-3-2", "0:00", "2024-3-3", "0:00"}, 72 + 8},
      {"one hour", {"2024-3-2", "12:00", "2024-3-2", "13:00"}, 3 + 8},
      {"crossing midnight", {"2024-3-1", "22:00", "2024-3-2", "2:00"}, 12 + 8},
      {"day imported late", {"2024-3-3", "0:00", "2024-3-4", "0:00"}, 25 + 8},
      {"around the late day's end", {"2024-3-3", "23:00", "2024-3-4", "0:30"}, -1},
      {"before all records", {"2020-1-1", "0:00", "2020-1-2", "0:00"}, 8},
      {"after all records", {"2025-1-1", "0:00", "2025-1-2", "0:00"}, 8},
      {"day of a bad date only", {"2024-2-29", "0:00", "2024-3-1", "0:00"}, 8},
      // Rows are placed by the minute: the one at 23:00:00 lies in the
      // period's first minute and may be read (it is not charged).
      {"to the end of a day", {"2024-3-4", "23:00", "2024-3-4", "23:59:59"}, 3 + 8},
      // All but a few dated records inside: the whole table is read, those
      // few and the unreadable ones judged as in a full scan.
      {"all but the edges", {"2024-3-1", "0:00", "2024-3-4", "23:00"}, -1},
  };
  for (const bool imported : {false, true}) {
    for (const auto& c : cases) {
      QTest::addRow("%s, %s", c.name, imported ? "imported" : "written by another program")
          << c.period << c.mostRead << imported;
    }
  }
}

void TstLogScan::periodsAsFullScan() {
  QFETCH(QStringList, period);
  QFETCH(int, mostRead);
  QFETCH(bool, imported);
  BillingFixture fx;
  fillLog(fx, imported);
  SqliteLogSource source(fx.db);
  Run got, want;
  billAsFullScan(fx, period, source, got, want);
  if (QTest::currentTestFailed()) return;
  // Every unreadable record is counted whatever the period: 5 of them.
  QVERIFY(got.result.skipped >= 5);
  if (mostRead >= 0) {
    QVERIFY2(got.result.read <= mostRead, qPrintable(QString::number(got.result.read)));
    QVERIFY(!source.wholeTable());
  }
  if (QByteArray(QTest::currentDataTag()).startsWith("all but the edges")) {
    QVERIFY(source.wholeTable());
  }
  QCOMPARE(want.result.read, qint64(250));
}

void TstLogScan::olderFileGetsTheIndex_data() {
  QTest::addColumn<bool>("imported");
  QTest::newRow("rows written by another program") << false;
  // Denied 0: rows of the import of a qiv of version 2 on, placed when the
  // file is brought to this version.
  QTest::newRow("rows of qiv's import") << true;
}

void TstLogScan::olderFileGetsTheIndex() {
  QFETCH(bool, imported);
  // A file of the version before: the same tables without the date index.
  BillingFixture fx;
  fillLog(fx, imported);
  const QString path = fx.env.root() + "/old.db";
  fx.db.exec(QString("VACUUM INTO '%1'").arg(path));
  {
    Database old = Database::open(path);
    // Version 3; the steps after it (the index, the import records' row
    // counts, the map of the log) are taken back.
    old.exec(
        "DROP INDEX proxy_logdate; ALTER TABLE importrows DROP COLUMN Rows;"
        " ALTER TABLE importrows DROP COLUMN Elapsed; DROP TRIGGER proxy_changed;"
        " DROP TABLE proxy_minutes; DROP TABLE proxy_loose; DROP TABLE proxy_mapped;"
        " PRAGMA user_version = 3");
  }
  const QStringList day{"2024-3-2", "0:00", "2024-3-3", "0:00"};
  const Run want = bill(fx.db, day);
  for (int open = 0; open < 2; ++open) {
    Database db = Database::open(path);
    Statement v = db.prepare(
        "SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM "
        "sqlite_master WHERE type = 'index' AND name = 'proxy_logdate')");
    QVERIFY(v.step());
    QCOMPARE(int(v.int64(0)), kSchemaVersion);
    QCOMPARE(v.int64(1), 1);
    SqliteLogSource source(db);
    const Run got = bill(db, day, &source);
    QCOMPARE(got.output, want.output);
    QCOMPARE(got.messages, want.messages);
    QVERIFY(!source.wholeTable());
  }
}

void TstLogScan::newRowsWhileAnotherWrites() {
  // A row written since the import, while another program holds the write
  // lock: the run does not wait to place it, and reads it all the same.
  BillingFixture fx;
  fillLog(fx, true);
  fx.db.exec(
      "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime,"
      " bytessent, bytesrecvd, Denied) VALUES ('2024-03-02', '10:30:00', 'new', '10.0.0.1',"
      " 60000, 1, 2, 0)");
  Statement top = fx.db.prepare("SELECT max(rowid) FROM proxy");
  QVERIFY(top.step());
  const qint64 added = top.int64(0);
  top.reset();
  Database other = Database::open(paths::databasePath());
  other.exec("BEGIN IMMEDIATE");
  PeriodTexts t;
  for (int i = 0; i < 4; ++i) t[i] = kDay[i];
  SqliteLogSource source(fx.db);
  QElapsedTimer took;
  took.start();
  const LogRows rows = source.plan(periodKeys(t));
  QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
  QVERIFY(!source.wholeTable());
  QVERIFY(rows.first <= added && added <= rows.last);
  other.exec("ROLLBACK");
  QVERIFY(LogMap::mappedTo(fx.db) < added);
}

QTEST_GUILESS_MAIN(TstLogScan)
#include "tst_logscan.moc"
