// The bill and the traffic report read only the rows their period can hold
// (billing/SqliteLogSnapshot), on one connection or several, and give what a
// full scan of the log gives: the same rows of output in the same order,
// every fee to the bit, the same counts and messages, the same error,
// whoever wrote the rows and whatever their rowids.
#include <QFile>
#include <QTest>
#include <QThread>
#include <limits>

#include "billing/BillingError.h"
#include "billing/FeeComputation.h"
#include "billing/Period.h"
#include "billing/SqliteLogSnapshot.h"
#include "store/Schema.h"
#include "tests/billing/BillingFixture.h"
#include "tests/support/ScriptedPrompter.h"
#include "traffic/TrafficReport.h"

using namespace qiv;
using qiv::test::BillingFixture;
using qiv::test::ScriptedPrompter;

namespace {

// The reference: every row of the table, in one piece, in table order.
class FullScan final : public LogSnapshot {
 public:
  explicit FullScan(Database& db) : db_(db) {}
  void open(const PeriodKeys&, Rows rows, int) override { rows_ = rows; }
  bool empty() override {
    Statement st =
        db_.prepare(rows_ == Rows::All ? "SELECT 1 FROM proxy LIMIT 1"
                                       : "SELECT 1 FROM proxy WHERE Denied IS NOT 1 LIMIT 1");
    return !st.step();
  }
  int connections() const override { return 1; }
  int pieces() const override { return 1; }
  std::unique_ptr<LogSource> piece(int, int) override {
    return std::make_unique<Cursor>(db_, rows_ == Rows::All);
  }
  void close() override {}

 private:
  class Cursor final : public LogSource {
   public:
    Cursor(Database& db, bool all)
        : all_(all),
          st_(db.prepare(QString("SELECT logdate, logtime, clientusername, DestHostIP,"
                                 " Processingtime, bytessent, bytesrecvd, DestHost, Denied"
                                 " FROM proxy %1 ORDER BY rowid")
                             .arg(all ? "" : "WHERE Denied IS NOT 1"))) {}
    bool next(LogRecord& r) override {
      if (!st_.step()) return false;
      for (int c = 0; c < 9; ++c) values_[c] = st_.value(c);
      text(0, r.date);
      text(1, r.time);
      text(2, r.user);
      text(3, r.address);
      stored(4, r.connect);
      stored(5, r.sent);
      stored(6, r.recvd);
      text(7, r.host);
      r.denied = all_ && values_[8].typeId() == QMetaType::LongLong && values_[8].toLongLong() == 1;
      return true;
    }

   private:
    // As the store converts: numbers and blobs to their text.
    void text(int c, RawValue& v) {
      if (values_[c].isNull()) {
        v = RawValue{};
        return;
      }
      bytes_[c] = values_[c].typeId() == QMetaType::QByteArray ? values_[c].toByteArray()
                                                               : values_[c].toString().toUtf8();
      v.type = RawValue::Type::Text;
      v.text = bytes_[c].constData();
      v.size = int(bytes_[c].size());
    }
    void stored(int c, RawValue& v) {
      v = RawValue{};
      switch (values_[c].typeId()) {
        case QMetaType::LongLong:
          v.type = RawValue::Type::Integer;
          v.integer = values_[c].toLongLong();
          break;
        case QMetaType::Double:
          v.type = RawValue::Type::Real;
          v.real = values_[c].toDouble();
          break;
        case QMetaType::QString:
          text(c, v);
          break;
        case QMetaType::QByteArray:
          v.type = RawValue::Type::Other;
          break;
        default:
          break;
      }
    }
    bool all_;
    Statement st_;
    QVariant values_[9];
    QByteArray bytes_[9];
  };

  Database& db_;
  Rows rows_ = Rows::Charged;
};

struct Run {
  ScanResult result;
  QList<QVariantMap> output;
  QStringList messages;
  QString error;
};

PeriodTexts texts(const QStringList& period) {
  PeriodTexts t;
  for (int i = 0; i < 4; ++i) t[i] = period[i];
  return t;
}

QList<QVariantMap> outputOf(Database& db) {
  QList<QVariantMap> rows;
  Statement st = db.prepare("SELECT * FROM output ORDER BY No");
  while (st.step()) {
    QVariantMap row;
    for (int c = 0; c < st.columnCount(); ++c) row.insert(st.columnName(c), st.value(c));
    rows.append(row);
  }
  return rows;
}

Run bill(Database& db, const QStringList& period, LogSnapshot& log, int connections) {
  ScriptedPrompter p;
  // Three records in no range told, then 全部忽略.
  for (int i = 0; i < 3; ++i) p.answerChoice(0);
  p.answerChoice(1);
  FeeComputation fc(db, periodKeys(texts(period)), p);
  Run run;
  try {
    run.result = fc.ScanLog(log, connections);
  } catch (const Error& e) {
    run.error = e.message();
  }
  run.output = outputOf(db);
  run.messages = p.texts();
  return run;
}

// What a traffic report says, as text to compare.
QStringList describe(const traffic::TrafficReport& r) {
  auto counts = [](const traffic::Counts& c) {
    return QString("%1/%2/%3/%4/%5")
        .arg(c.requests)
        .arg(c.denied)
        .arg(c.recvd)
        .arg(c.sent)
        .arg(c.connectMs);
  };
  QStringList d{counts(r.total), QString::number(r.skipped)};
  for (const auto& u : r.users) d << u.name + ":" + counts(u.traffic);
  for (const auto& s : r.sites) d << s.host + ":" + counts(s.c);
  for (const auto& day : r.days) d << QString::number(day.day) + ":" + counts(day.c);
  for (const auto& h : r.hours) d << counts(h);
  return d;
}

void addLog(BillingFixture& fx, const QVariant& date, const QVariant& time, const QString& user,
            const QString& ip, qint64 ms, const QVariant& sent, const QVariant& denied) {
  Statement st = fx.db.prepare(
      "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime, "
      "bytessent, bytesrecvd, DestHost, Denied) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 2000, ?7, ?8)");
  st.bind(1, date).bind(2, time).bindText(3, user).bindText(4, ip).bindInt64(5, ms);
  st.bind(6, sent).bindText(7, QString("site%1.example").arg(ms % 7)).bind(8, denied);
  st.run();
}

// Four days of records, the 2nd of March imported in two halves with the
// 3rd between them, and records that cannot be read or placed at the start,
// in the middle and at the end of the table. Imported: as qiv's import
// writes them (Denied 0), else as another program does (Denied Null).
void fillLog(BillingFixture& fx, bool imported) {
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
    addLog(fx, "2024-02-30", "12:00:00", "no-such-day", "10.0.0.1", 1000, 1000, allowed);
    addLog(fx, "2024-03-01", QVariant(), "null-time", "10.0.0.1", 1000, 1000, allowed);
    addLog(fx, "2023-01-01", "25:00:00", "bad-time-outside", "10.0.0.1", 1000, 1000, allowed);
    addLog(fx, QByteArray("2024-03-02"), "12:00:00", "blob-date", "10.0.0.1", 1000, 1000, allowed);
    addLog(fx, "2024/3/2", "12:30:00", "other-date-form", "10.0.0.1", 1000, 1000, allowed);
    addLog(fx, "2024-03-02", "9:30", "other-time-form", "10.0.0.1", 1000, 1000, allowed);
    // Sorts among the stored times of 12 o'clock, but is 1:30.
    addLog(fx, "2024-03-02", "1:30:00", "time-sorts-elsewhere", "10.0.0.1", 1000, 1000, allowed);
    addLog(fx, "2024-03-02", QByteArray("12:10:00"), "blob-time", "10.0.0.1", 1000, 1000, allowed);
    // In the hour of 12 o'clock by its first characters, but no time.
    addLog(fx, "2024-03-03", "12:60:00", "no-such-minute", "10.0.0.1", 1000, 1000, allowed);
    addLog(fx, "2024-03-02", 0.5, "number-time", "10.0.0.1", 1000, 1000, allowed);
    // Readable date and time, on a day of its own: its hour's rows lie at
    // the start, in the middle and at the end of the table.
    addLog(fx, "2024-03-05", "12:00:00", "bad-bytes", "10.0.0.1", 1000, "many", allowed);
  };
  const auto day = [&](const char* date, int fromSec, int toSec) {
    for (int s = fromSec; s < toSec; s += 97) {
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
  tx.commit();
}

const QStringList kWhole{"2000-1-1", "0:00", "2030-1-1", "0:00"};

}  // namespace

class TstLogPlan : public QObject {
  Q_OBJECT

 private slots:
  void asFullScan_data();
  void asFullScan();
  void olderFileUpgrades();
  void failingPieceAsInTurn_data();
  void failingPieceAsInTurn();
  void progressHookStopsTheRun();
};

void TstLogPlan::asFullScan_data() {
  QTest::addColumn<QStringList>("period");
  QTest::addColumn<bool>("imported");
  QTest::addColumn<QString>("rowids");
  QTest::addColumn<int>("connections");
  // Records the run is given at most (-1: any): the hours of the period
  // and the rows that cannot be placed (12 of them three times). With the
  // rowids spread, the rows of every hour lie all over the table, and the
  // stretch of an hour holds them all.
  QTest::addColumn<int>("mostRead");
  const struct {
    const char* name;
    QStringList period;
    int mostRead;
  } cases[] = {
      {"whole log", kWhole, -1},
      {"one day", {"2024-3-2", "0:00", "2024-3-3", "0:00"}, 900 + 36},
      {"one hour", {"2024-3-2", "12:00", "2024-3-2", "13:00"}, 38 + 36},
      {"part of an hour", {"2024-3-2", "12:20", "2024-3-2", "12:40"}, 38 + 36},
      {"crossing midnight", {"2024-3-1", "22:00", "2024-3-2", "2:00"}, 150 + 36},
      {"day imported in halves", {"2024-3-2", "6:00", "2024-3-2", "18:00"}, 450 + 36},
      {"before all records", {"2020-1-1", "0:00", "2020-1-2", "0:00"}, 36},
      {"after all records", {"2025-1-1", "0:00", "2025-1-2", "0:00"}, 36},
      {"a day of a bad date only", {"2024-2-29", "0:00", "2024-3-1", "0:00"}, 36},
      {"to the end of a day", {"2024-3-4", "23:00", "2024-3-4", "23:59:59"}, 38 + 36},
  };
  // Rowids as qiv's import gives them, and spread over all of 64 bits.
  const char* spread =
      "UPDATE proxy SET rowid = CASE rowid % 4 WHEN 0 THEN -9223372036854775807 + rowid"
      " WHEN 1 THEN 4611686018427387904 + rowid WHEN 2 THEN 9223372036854775807 - rowid"
      " ELSE rowid * 1000003 END";
  for (const bool imported : {false, true}) {
    for (const char* rowids : {"", spread}) {
      for (const int n : {1, 4}) {
        for (const auto& c : cases) {
          QTest::addRow("%s, %s%s, %d connection(s)", c.name,
                        imported ? "imported" : "written by another program",
                        *rowids ? ", rowids spread" : "", n)
              << c.period << imported << QString(rowids) << n << (*rowids ? -1 : c.mostRead);
        }
      }
    }
  }
}

void TstLogPlan::asFullScan() {
  QFETCH(QStringList, period);
  QFETCH(bool, imported);
  QFETCH(QString, rowids);
  QFETCH(int, connections);
  QFETCH(int, mostRead);
  BillingFixture fx;
  fillLog(fx, imported);
  if (!rowids.isEmpty()) fx.db.exec(rowids);

  FullScan full(fx.db);
  SqliteLogSnapshot plan(fx.db);
  const Run want = bill(fx.db, period, full, 1);
  const Run got = bill(fx.db, period, plan, connections);
  QVERIFY(got.error.isEmpty());
  QCOMPARE(got.output, want.output);  // TotalFee compared as a double: bit for bit
  QCOMPARE(got.messages, want.messages);
  QCOMPARE(got.result.outcome, want.result.outcome);
  QCOMPARE(got.result.matched, want.result.matched);
  QCOMPARE(got.result.skipped, want.result.skipped);
  QCOMPARE(got.result.notFound, want.result.notFound);
  QCOMPARE(got.result.users, want.result.users);
  QCOMPARE(got.result.totalFee, want.result.totalFee);
  // Every record that cannot be read is counted, whatever the period.
  QVERIFY2(want.result.skipped >= 3 * 7, qPrintable(QString::number(want.result.skipped)));
  if (mostRead >= 0) {
    QVERIFY2(got.result.read <= mostRead, qPrintable(QString::number(got.result.read)));
  }
  if (connections > 1 && mostRead < 0 && QThread::idealThreadCount() > 1) {
    QVERIFY2(got.result.parts > 1, qPrintable(QString::number(got.result.parts)));
  }

  traffic::TrafficLimits limits;
  limits.readers = connections;
  const PeriodTexts t = texts(period);
  QCOMPARE(describe(traffic::buildTrafficReport(fx.db, t, false, limits)),
           describe(traffic::buildTrafficReport(fx.db, t, false, {}, &full)));
}

void TstLogPlan::olderFileUpgrades() {
  // A file of version 7: the log date index of the rows other programs
  // wrote and the map of the log's minutes for the imported ones.
  BillingFixture fx;
  fillLog(fx, true);
  const QString path = fx.env.root() + "/old.db";
  fx.db.exec(QString("VACUUM INTO '%1'").arg(path));
  {
    Database old = Database::open(path);
    old.exec(
        "DROP INDEX proxy_loghour; DROP INDEX proxy_oddtime;"
        " CREATE INDEX proxy_logdate ON proxy (logdate, logtime) WHERE Denied IS NULL;"
        " CREATE TABLE proxy_minutes (logdate TEXT NOT NULL, minute TEXT NOT NULL,"
        " First INTEGER NOT NULL, Last INTEGER NOT NULL);"
        " CREATE TABLE proxy_loose (Row INTEGER PRIMARY KEY);"
        " CREATE TABLE proxy_mapped (MappedTo INTEGER NOT NULL, Mark TEXT);"
        " INSERT INTO proxy_mapped VALUES (0, NULL);"
        " CREATE TRIGGER proxy_changed AFTER UPDATE OF logdate, logtime, Denied ON proxy"
        " BEGIN INSERT OR IGNORE INTO proxy_loose VALUES (NEW.rowid); END;"
        " PRAGMA user_version = 7");
  }
  FullScan full(fx.db);
  const QStringList day{"2024-3-2", "0:00", "2024-3-3", "0:00"};
  const Run want = bill(fx.db, day, full, 1);
  for (int open = 0; open < 2; ++open) {
    Database db = Database::open(path);
    Statement v = db.prepare(
        "SELECT (SELECT user_version FROM pragma_user_version), (SELECT group_concat(name, ' ')"
        " FROM (SELECT name FROM sqlite_master WHERE tbl_name = 'proxy' AND type = 'index'"
        " ORDER BY name)), (SELECT count(*) FROM sqlite_master WHERE name LIKE 'proxy_m%')");
    QVERIFY(v.step());
    QCOMPARE(int(v.int64(0)), kSchemaVersion);
    QCOMPARE(v.text(1), QString("proxy_loghour proxy_oddtime"));
    QCOMPARE(v.int64(2), 0);
  }
  Database db = Database::open(path);
  SqliteLogSnapshot plan(db);
  const Run got = bill(db, day, plan, 4);
  QCOMPARE(got.output, want.output);
  QCOMPARE(got.messages, want.messages);
}

void TstLogPlan::failingPieceAsInTurn_data() {
  QTest::addColumn<QString>("where");
  // One user's bytes beyond 64 bits within one day (one piece), or only
  // over the whole period (each piece alone stays inside).
  QTest::newRow("within one piece") << "logdate = '2024-03-01' AND logtime < '01'";
  QTest::newRow("only over the pieces") << "logdate IN ('2024-03-01', '2024-03-04')";
}

void TstLogPlan::failingPieceAsInTurn() {
  // The error of the run on four connections is the one of the run in
  // turn, after the same messages, and output keeps what it held.
  QFETCH(QString, where);
  BillingFixture fx;
  fillLog(fx, false);
  const qint64 big = std::numeric_limits<qint64>::max() / 2 + 1;
  fx.db.exec(QString("UPDATE proxy SET clientusername = 'huge', bytessent = %1 WHERE rowid IN ("
                     "SELECT min(rowid) FROM proxy WHERE %2 AND DestHostIP = '10.0.0.1' AND"
                     " Denied IS NULL AND clientusername LIKE 'u%' UNION SELECT max(rowid) FROM"
                     " proxy WHERE %2 AND DestHostIP = '10.0.0.1' AND Denied IS NULL AND"
                     " clientusername LIKE 'u%')")
                 .arg(big)
                 .arg(where));
  fx.db.exec("INSERT INTO output (Name, TotalFee) VALUES ('old', 1.5)");
  SqliteLogSnapshot plan(fx.db);
  const Run want = bill(fx.db, kWhole, plan, 1);
  const Run got = bill(fx.db, kWhole, plan, 4);
  QVERIFY2(want.error.contains("huge"), qPrintable(want.error));
  QCOMPARE(got.error, want.error);
  QCOMPARE(got.messages, want.messages);
  QCOMPARE(got.output.size(), 1);
  QCOMPARE(got.output[0]["Name"].toString(), QString("old"));
}

void TstLogPlan::progressHookStopsTheRun() {
  // An error in the progress hook (a window that goes away) ends the run at
  // once, with every piece stopped and nothing written, and is not taken
  // for a failing piece to read again.
  BillingFixture fx;
  fillLog(fx, false);
  int calls = 0;
  ScanHooks hooks;
  hooks.progress = [&](qint64, qint64) {
    ++calls;
    throw BillingError("stopped");
  };
  ScriptedPrompter p;
  FeeComputation fc(fx.db, periodKeys(texts(kWhole)), p);
  SqliteLogSnapshot plan(fx.db);
  QString error;
  try {
    fc.ScanLog(plan, 4, hooks);
  } catch (const Error& e) {
    error = e.message();
  }
  QCOMPARE(error, QString("stopped"));
  QCOMPARE(calls, 1);
  QVERIFY(fx.output().isEmpty());
}

QTEST_GUILESS_MAIN(TstLogPlan)
#include "tst_logplan.moc"
