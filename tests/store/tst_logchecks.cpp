// The log table's date and time checks: they refuse exactly the values the
// checks of schema version 5 refused, and a version 5 file is rebuilt with
// them in place, rows, rowids, indexes and all.
#include <sqlite3.h>

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "store/Database.h"
#include "store/DbError.h"
#include "store/Schema.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

// The checks of proxy.logdate and proxy.logtime up to schema version 5.
const char* const kDateBefore =
    "CHECK (logdate IS NULL OR (logdate GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' AND "
    "date(logdate, '+0 days') IS logdate))";
// The pattern alone would let hours run to 29, so the text comparison cuts them: '23:59:59' sorts
// before '24', while '24:00:00' begins with '24' and is longer, so it sorts after it and is
// refused.
const char* const kTimeBefore =
    "CHECK (logtime IS NULL OR (logtime GLOB '[0-2][0-9]:[0-5][0-9]:[0-5][0-9]' AND logtime < "
    "'24'))";

// Puts the old checks on a temporary table, which belongs to this connection alone and leaves the
// schema of the file untouched. Tests can then ask the old checks directly instead of relying on a
// list of expected answers.
void createBefore(Database& db) {
  db.exec(QStringLiteral("CREATE TEMP TABLE before (logdate TEXT %1, logtime TEXT %2)")
              .arg(QLatin1String(kDateBefore), QLatin1String(kTimeBefore)));
}

qint64 number(Database& db, const QString& sql) {
  Statement st = db.prepare(sql);
  st.step();
  return st.int64(0);
}

// Turns each row into one text with its cells joined by '|', so whole results compare as lists.
// NULL becomes the word NULL and stays distinct from an empty text. The order is the query's own,
// so lists of several rows need an ORDER BY to compare reliably.
QStringList rows(Database& db, const QString& sql) {
  QStringList out;
  Statement st = db.prepare(sql);
  while (st.step()) {
    QStringList cells;
    for (int c = 0; c < st.columnCount(); ++c) {
      cells << (st.isNull(c) ? QStringLiteral("NULL") : st.value(c).toString());
    }
    out << cells.join('|');
  }
  return out;
}

// The order matters: the test data carry a kind as an int, and kKinds is indexed by the same
// number.
enum class Kind { Text, Integer, Real, Blob, Null };

// Writes one value into one column of a table; true when it was stored,
// false when a check refused it (any other failure fails the test).
bool stored(Database& db, const char* table, const QString& column, Kind kind,
            const QByteArray& bytes, double value) {
  // Table and column names cannot be bound and are spliced into the SQL. The value is bound, so
  // its type and bytes reach the check without passing through a literal.
  Statement st = db.prepare(
      QStringLiteral("INSERT INTO %1 (%2) VALUES (?1)").arg(QLatin1String(table), column));
  sqlite3_stmt* h = st.handle();
  switch (kind) {
    case Kind::Text:
      // The explicit length carries bytes behind a NUL into the table; a length of -1 would stop
      // at the first one. An empty array still has a non-null pointer, so it is bound as '' and
      // not as NULL.
      sqlite3_bind_text(h, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
      break;
    case Kind::Blob:
      // TEXT affinity does not convert a blob, and SQLite sorts blobs after every text. The old
      // time check therefore refuses the blob '12:00:00', because it is not less than '24'.
      sqlite3_bind_blob(h, 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
      break;
    case Kind::Integer:
      sqlite3_bind_int64(h, 1, sqlite3_int64(value));
      break;
    case Kind::Real:
      sqlite3_bind_double(h, 1, value);
      break;
    case Kind::Null:
      sqlite3_bind_null(h, 1);
      break;
  }
  const int rc = sqlite3_step(h);
  if (rc == SQLITE_DONE) return true;
  // The extended code tells a CHECK from other constraints such as NOT NULL or UNIQUE. Any other
  // error aborts the program through qFatal, so that it cannot pass for a refusal.
  if (sqlite3_extended_errcode(sqlite3_db_handle(h)) != SQLITE_CONSTRAINT_CHECK) {
    qFatal("writing into %s: %s", table, sqlite3_errmsg(sqlite3_db_handle(h)));
  }
  return false;
}

}  // namespace

class TestLogChecks : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each data row too, so every value meets empty tables and the comparison of stored
  // rows sees that value alone.
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    db_ = std::make_unique<Database>(Database::open(env_->databasePath()));
    createBefore(*db_);
  }
  // The connection closes before the environment that supplied its path goes away.
  void cleanup() {
    db_.reset();
    env_.reset();
  }

  // Every kind of value, the odd ones included: the table accepts or
  // refuses it as the checks of before did, and stores what they stored.
  void sameValuesRefused_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("accepted");
    struct Case {
      const char* column;
      Kind kind;
      QByteArray bytes;
      double value;
      bool accepted;
    };
    // The old date check needs both of its halves. '2023-02-29' fits the pattern, but date() turns
    // it into '2023-03-01', which differs from the input, so it is refused. '2023-01-01' with a
    // NUL and an x behind it passes the pattern, but IS compares all 12 bytes with the 10 that
    // date() returns. The time check has no such comparison, which is why the similar time is
    // accepted.
    const Case cases[] = {
        {"logdate", Kind::Text, "2023-01-01", 0, true},
        {"logdate", Kind::Text, "2024-02-29", 0, true},
        {"logdate", Kind::Text, "2000-02-29", 0, true},
        {"logdate", Kind::Text, "0000-01-01", 0, true},
        {"logdate", Kind::Text, "9999-12-31", 0, true},
        {"logdate", Kind::Null, "", 0, true},
        {"logdate", Kind::Text, "2023-02-29", 0, false},
        {"logdate", Kind::Text, "1900-02-29", 0, false},
        {"logdate", Kind::Text, "2023-04-31", 0, false},
        {"logdate", Kind::Text, "2023-01-32", 0, false},
        {"logdate", Kind::Text, "2023-13-01", 0, false},
        {"logdate", Kind::Text, "2023-00-10", 0, false},
        {"logdate", Kind::Text, "2023-01-00", 0, false},
        {"logdate", Kind::Text, "2023-2-1", 0, false},
        {"logdate", Kind::Text, " 2023-01-01", 0, false},
        {"logdate", Kind::Text, "2023-01-01 ", 0, false},
        {"logdate", Kind::Text, "2023-01-01 00:00:00", 0, false},
        {"logdate", Kind::Text, "2023-01-01T00:00", 0, false},
        {"logdate", Kind::Text, "-0001-01-01", 0, false},
        {"logdate", Kind::Text, "+2023-01-01", 0, false},
        {"logdate", Kind::Text, "10000-01-01", 0, false},
        {"logdate", Kind::Text, "abcd-ef-gh", 0, false},
        {"logdate", Kind::Text, "2023/01/01", 0, false},
        {"logdate", Kind::Text, "20230101", 0, false},
        {"logdate", Kind::Text,
         "\xef\xbc\x92"
         "023-01-01",
         0, false},  // a full-width 2
        {"logdate", Kind::Text, QByteArray("2023-01-01\0x", 12), 0, false},
        {"logdate", Kind::Text, "now", 0, false},
        {"logdate", Kind::Text, "NOW", 0, false},
        {"logdate", Kind::Text, "", 0, false},
        {"logdate", Kind::Integer, "", 20230101, false},
        {"logdate", Kind::Integer, "", 2023, false},
        {"logdate", Kind::Real, "", 2459945.5, false},  // 2023-01-01 as a Julian day
        {"logdate", Kind::Blob, "2023-01-01", 0, false},
        {"logtime", Kind::Text, "00:00:00", 0, true},
        {"logtime", Kind::Text, "09:00:00", 0, true},
        {"logtime", Kind::Text, "23:59:59", 0, true},
        {"logtime", Kind::Null, "", 0, true},
        // The pattern of before stops at a NUL: kept as it was.
        {"logtime", Kind::Text, QByteArray("12:00:00\0x", 10), 0, true},
        {"logtime", Kind::Text, "24:00:00", 0, false},
        {"logtime", Kind::Text, "24:59:59", 0, false},
        {"logtime", Kind::Text, "23:59:60", 0, false},
        {"logtime", Kind::Text, "23:60:00", 0, false},
        {"logtime", Kind::Text, "25:00:00", 0, false},
        {"logtime", Kind::Text, "9:00:00", 0, false},
        {"logtime", Kind::Text, "09:00", 0, false},
        {"logtime", Kind::Text, "09:00:00.000", 0, false},
        {"logtime", Kind::Text, " 09:00:00", 0, false},
        {"logtime", Kind::Text, "09:00:00 ", 0, false},
        {"logtime", Kind::Text, "09:00:00Z", 0, false},
        {"logtime", Kind::Text, "09:00:00+08:00", 0, false},
        {"logtime", Kind::Text, "2459945.5", 0, false},
        {"logtime", Kind::Text, "2023-01-01 09:00:00", 0, false},
        {"logtime", Kind::Text, "ab:cd:ef", 0, false},
        {"logtime", Kind::Text, "now", 0, false},
        {"logtime", Kind::Text, "Now", 0, false},
        {"logtime", Kind::Text, "", 0, false},
        {"logtime", Kind::Integer, "", 90000, false},
        {"logtime", Kind::Integer, "", 12, false},
        {"logtime", Kind::Real, "", 0.5, false},
        {"logtime", Kind::Blob, "12:00:00", 0, false},
    };
    for (const Case& c : cases) {
      static const char* const kKinds[] = {"text", "integer", "real", "blob", "null"};
      QByteArray shown = c.bytes;
      // The row name is built with %s, which would end at a NUL and hide what sets that case
      // apart.
      shown.replace('\0', "\\0");
      QTest::addRow("%s %s '%s' %g", c.column, kKinds[int(c.kind)], shown.constData(), c.value)
          << QString::fromLatin1(c.column) << int(c.kind) << c.bytes << c.value << c.accepted;
    }
  }
  void sameValuesRefused() {
    QFETCH(QString, column);
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(double, value);
    QFETCH(bool, accepted);
    // The old checks are asked first, so a wrong expectation in the list shows up here and not as
    // a fault of the proxy table.
    QCOMPARE(stored(*db_, "temp.before", column, Kind(kind), bytes, value), accepted);
    QCOMPARE(stored(*db_, "proxy", column, Kind(kind), bytes, value), accepted);
    // Stored alike, type and bytes.
    const QString what = QStringLiteral("SELECT typeof(%1), hex(%1) FROM %2").arg(column);
    // The first arg() filled both %1 and left %2 for the table name. A refused value leaves both
    // tables empty, and the two empty lists are equal; an accepted '2023-01-01' gives
    // 'text|323032332D30312D3031' from both.
    QCOMPARE(rows(*db_, what.arg("proxy")), rows(*db_, what.arg("temp.before")));
  }

  // A refused value is explained as before, naming the column and its form.
  void refusalExplained() {
    const struct {
      const char* sql;
      const char* column;
      const char* form;
    } cases[] = {
        {"INSERT INTO proxy (logdate) VALUES ('2023-02-29')", "logdate", "年-月-日"},
        {"INSERT INTO proxy (logtime) VALUES ('24:00:00')", "logtime", "时:分:秒"},
    };
    for (const auto& c : cases) {
      try {
        db_->exec(QString::fromLatin1(c.sql));
        QFAIL(c.sql);
      } catch (const DbError& e) {
        const QString meaning = e.meaning({});
        QVERIFY2(meaning.contains(QLatin1String(c.column)), qPrintable(meaning));
        QVERIFY2(meaning.contains(QString::fromUtf8(c.form)), qPrintable(meaning));
      }
    }
  }

  // Every text of the two shapes, valid or not, with the digits of each
  // place running beyond their range: accepted and refused alike.
  void everyShapeAlike() {
    // Builds the candidates by crossing the numbers 0 to 69 with themselves and with chosen years.
    // In the unpadded dates, the condition that month or day is below 10 drops those such as
    // 2023-10-12, which look the same padded; they would otherwise enter twice and spoil the count
    // of days below.
    db_->exec(QStringLiteral(
        "CREATE TEMP TABLE n (i INTEGER PRIMARY KEY);"
        "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 69)"
        " INSERT INTO n SELECT i FROM c;"
        "CREATE TEMP TABLE y (y TEXT);"
        "INSERT INTO y VALUES ('0000'), ('0001'), ('0004'), ('0100'), ('0400'), ('1582'),"
        " ('1600'), ('1700'), ('1900'), ('1970'), ('1999'), ('2000'), ('2023'), ('2024'),"
        " ('2100'), ('2400'), ('9999');"
        "CREATE TEMP TABLE candidate (id INTEGER PRIMARY KEY, col TEXT, v);"
        // HH:MM:SS and H:MM:SS, hours to 29, minutes and seconds to 69.
        "INSERT INTO candidate (col, v) SELECT 'logtime', printf('%02d:%02d:%02d', h.i, m.i,"
        " s.i) FROM n h, n m, n s WHERE h.i < 30;"
        "INSERT INTO candidate (col, v) SELECT 'logtime', printf('%d:%02d:%02d', h.i, m.i,"
        " s.i) FROM n h, n m, n s WHERE h.i < 10 AND s.i % 7 = 0;"
        // YYYY-MM-DD, YYYY-M-D and -YYYY-MM-DD, months to 13, days to 32.
        "INSERT INTO candidate (col, v) SELECT 'logdate', printf('%s-%02d-%02d', y.y, m.i,"
        " d.i) FROM y, n m, n d WHERE m.i < 14 AND d.i < 33;"
        "INSERT INTO candidate (col, v) SELECT 'logdate', printf('%s-%d-%d', y.y, m.i, d.i)"
        " FROM y, n m, n d WHERE m.i < 14 AND d.i < 33 AND (m.i < 10 OR d.i < 10);"
        "INSERT INTO candidate (col, v) SELECT 'logdate', printf('-%s-%02d-%02d', y.y, m.i,"
        " d.i) FROM y, n m, n d WHERE m.i < 14 AND d.i < 33;"));
    db_->exec(QStringLiteral("CREATE TEMP TABLE beforeRow (id INTEGER PRIMARY KEY, logdate TEXT %1,"
                             " logtime TEXT %2)")
                  .arg(QLatin1String(kDateBefore), QLatin1String(kTimeBefore)));
    // Not committed: the queries below use the same connection and see the rows all the same.
    Transaction tx(*db_);
    for (const char* column : {"logdate", "logtime"}) {
      for (const char* table : {"proxy", "temp.beforeRow"}) {
        // OR IGNORE skips a row that fails a CHECK and goes on with the next, so a row that is
        // present means an accepted value. The candidate's id becomes the rowid in both tables,
        // which lets them be matched later; dates and times share one run of ids and cannot
        // collide.
        db_->exec(QStringLiteral("INSERT OR IGNORE INTO %1 (rowid, %2)"
                                 " SELECT id, v FROM candidate WHERE col = '%2'")
                      .arg(QLatin1String(table), QLatin1String(column)));
      }
    }
    // The left joins keep candidates that neither table took. The condition picks those taken by
    // exactly one of the two, and the limit keeps the failure message readable.
    const QStringList differ =
        rows(*db_, QStringLiteral("SELECT c.col, c.v, p.rowid IS NOT NULL, b.id IS NOT NULL"
                                  " FROM candidate c LEFT JOIN proxy p ON p.rowid = c.id"
                                  " LEFT JOIN beforeRow b ON b.id = c.id"
                                  " WHERE (p.rowid IS NULL) != (b.id IS NULL) LIMIT 20"));
    QVERIFY2(differ.isEmpty(), qPrintable(differ.join('\n')));
    // The sweep did meet both kinds: every second of a day, every day of the years.
    QCOMPARE(number(*db_, QStringLiteral("SELECT count(*) FROM proxy WHERE logtime IS NOT NULL")),
             86400);
    // Two tables that refused everything would also agree, hence the counts. Each year gives 365
    // days plus the 0 or 1 of the leap rule: 1900 gives 365 and 2000 gives 366. The 17 years hold
    // 7 leap years, so 17 * 365 + 7 = 6212 dates are expected.
    QCOMPARE(number(*db_, QStringLiteral("SELECT count(*) FROM proxy WHERE logdate IS NOT NULL")),
             number(*db_, QStringLiteral("SELECT sum(365 + (y % 4 = 0 AND (y % 100 != 0 OR"
                                         " y % 400 = 0))) FROM (SELECT CAST(y AS INTEGER) AS y"
                                         " FROM temp.y)")));
  }

  // A file of version 5 gets the table made again, once: the same rows with
  // the same rowids, columns, indexes, a view and a trigger of its own still
  // working, a row that was let in with the checks off still there; values
  // the checks refuse are still refused. A rebuild that fails changes
  // nothing.
  void version5FileRebuilt_data() {
    QTest::addColumn<bool>("breaks");
    QTest::newRow("rebuilt") << false;
    QTest::newRow("failing rebuild rolled back") << true;
  }
  void version5FileRebuilt() {
    QFETCH(bool, breaks);
    const QString path = env_->root() + "/v5.db";
    QFile dump(QStringLiteral(FIXTURE_DIR "/qiv-v5.sql"));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    QByteArray sql = dump.readAll();
    // The view and the trigger refer to proxy by name and so depend on the table keeping it
    // through the rebuild. The trigger exists before the forced row goes in, so notes already
    // holds 'forced' before any upgrade.
    sql +=
        "CREATE INDEX mine ON proxy (clientusername);"
        "CREATE VIEW perUser AS SELECT clientusername, count(*) AS n FROM proxy GROUP BY 1;"
        "CREATE TABLE notes (user TEXT);"
        "CREATE TRIGGER noted AFTER INSERT ON proxy BEGIN"
        " INSERT INTO notes VALUES (NEW.clientusername); END;"
        "PRAGMA ignore_check_constraints = ON;"
        "INSERT INTO proxy (rowid, logdate, logtime, clientusername) VALUES"
        " (40, '2026-02-30', '24:00:00', 'forced');"
        "PRAGMA ignore_check_constraints = OFF;";
    // A table already bearing this name makes the rebuild fail, which the branch for breaks relies
    // on.
    if (breaks) sql += "CREATE TABLE proxy_v6 (x);";
    // The file is written through plain SQLite, because Database::open() would upgrade it before
    // the test has seen its old state.
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
    QCOMPARE(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    // The star does not include an implicit rowid, so it is asked for by name.
    const QString content = QStringLiteral("SELECT rowid, * FROM proxy ORDER BY rowid");
    const QString columns = QStringLiteral("SELECT * FROM pragma_table_info('proxy')");
    const QString indexes = QStringLiteral(
        "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'proxy'"
        " ORDER BY name");
    QStringList contentBefore, columnsBefore, indexesBefore;
    {
      // Read-only opening leaves the file at version 5, so this is the state before the upgrade.
      // The block closes the connection before the file is opened for writing.
      Database ro = Database::open(path, Database::Mode::ReadOnly);
      contentBefore = rows(ro, content);
      columnsBefore = rows(ro, columns);
      indexesBefore = rows(ro, indexes);
    }
    QCOMPARE(contentBefore.size(), 11);
    QVERIFY(contentBefore.front().startsWith("1|2026-03-02|00:11:00|zhangsan|"));
    // The fourth row has rowid 5, so there is a gap before it: a rebuild that numbered the rows
    // afresh would show up in the comparison.
    QVERIFY(contentBefore[3].startsWith("5|"));

    if (breaks) {
      QVERIFY_THROWS_EXCEPTION(DbError, Database::open(path));
      // Read-only again, so that looking at the file does not start another rebuild.
      Database ro = Database::open(path, Database::Mode::ReadOnly);
      QCOMPARE(number(ro, "PRAGMA user_version"), 5);
      QCOMPARE(rows(ro, content), contentBefore);
      QCOMPARE(rows(ro, indexes), indexesBefore);
      QVERIFY(rows(ro, "SELECT sql FROM sqlite_master WHERE name = 'proxy'")
                  .front()
                  .contains(QLatin1String(kTimeBefore)));
      return;
    }
    QString rootPage;
    // The first pass upgrades the file and the second opens it already upgraded; both must show
    // the same contents.
    for (int open = 0; open < 2; ++open) {
      Database db = Database::open(path);
      QCOMPARE(number(db, "PRAGMA user_version"), kSchemaVersion);
      QCOMPARE(rows(db, content), contentBefore);
      QCOMPARE(rows(db, columns), columnsBefore);
      // The log date index of before gives way to the log by date and hour
      // and the rows of odd times; every other index is made again as it was.
      QStringList indexesNow;
      for (const QString& i : indexesBefore) {
        if (!i.startsWith(QLatin1String("proxy_logdate|"))) indexesNow << i;
      }
      const QStringList got = rows(db, indexes);
      for (const QString& i : indexesNow) QVERIFY2(got.contains(i), qPrintable(i));
      // The two extra indexes are the ones named in the next check. Together with the loop above,
      // the size rules out any further index.
      QCOMPARE(got.size(), indexesNow.size() + 2);
      QCOMPARE(got.filter(QRegularExpression("^proxy_(loghour|oddtime)\\|")).size(), 2);
      // Made once: the second opening finds the table where the first left it.
      const QString page =
          rows(db, "SELECT rootpage FROM sqlite_master WHERE name = 'proxy'").front();
      // The first pass only records the page, so its comparison holds trivially; the second pass
      // is the one that tests.
      if (open == 0) rootPage = page;
      QCOMPARE(page, rootPage);
      QVERIFY(rows(db, "SELECT sql FROM sqlite_master WHERE name = 'proxy'")
                  .front()
                  .contains("time(logtime) IS logtime"));
      // With proxy_logdate gone, a search by date alone still has to be served by an index, and
      // the query plan names the one used.
      QCOMPARE(rows(db, "EXPLAIN QUERY PLAN SELECT * FROM proxy WHERE logdate = '2026-03-02'")
                   .join(' ')
                   .contains("proxy_loghour"),
               true);
    }
    Database db = Database::open(path);
    QCOMPARE(rows(db, "SELECT * FROM perUser WHERE clientusername = 'chenjing'"),
             QStringList{"chenjing|3"});
    db.exec(
        "INSERT INTO proxy (logdate, logtime, clientusername) VALUES"
        " ('2026-03-03', '10:00:00', 'lisi')");
    // Exactly two entries: 'forced' from the preparation and 'lisi' from the insert above. Had the
    // trigger fired while the rows were copied, their users would be listed here too.
    QCOMPARE(rows(db, "SELECT * FROM notes"), (QStringList{"forced", "lisi"}));
    // SQLite gives a new row the highest rowid plus one, so 41 follows from the forced row still
    // being at 40.
    QCOMPARE(number(db, "SELECT max(rowid) FROM proxy"), 41);
    for (const char* bad : {"('2026-02-30', NULL)", "(NULL, '24:00:00')"}) {
      QVERIFY_THROWS_EXCEPTION(
          DbError, db.exec(QStringLiteral("INSERT INTO proxy (logdate, logtime) VALUES %1")
                               .arg(QLatin1String(bad))));
    }
    // With ignore_check_constraints on, the two refusals above would not have happened.
    QCOMPARE(number(db, "PRAGMA ignore_check_constraints"), 0);
    QCOMPARE(number(db, "PRAGMA legacy_alter_table"), 0);
    // The integrity check also reports rows that break a CHECK, so the forced row has to go first.
    db.exec("DELETE FROM proxy WHERE clientusername = 'forced'");
    QCOMPARE(rows(db, "PRAGMA integrity_check"), QStringList{"ok"});
  }

 private:
  // Members are destroyed in reverse order, so db_ goes before env_ here as well.
  std::unique_ptr<test::TestEnv> env_;
  std::unique_ptr<Database> db_;
};

QTEST_GUILESS_MAIN(TestLogChecks)
#include "tst_logchecks.moc"
