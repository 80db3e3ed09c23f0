/*
 * Exercises the database layer on a new SQLite file for each test, from opening and upgrading
 * files to record sets, transactions and errors. init() opens the file in a fresh environment and
 * cleanup() closes it before that environment goes. The tests write through a Recordset and read
 * back with plain SQL, or the other way round, so that a record set's own rows are not the only
 * evidence. The tests on foreign, newer and older files build them with raw sqlite3 calls, close
 * them and then hand the path to Database::open. Failures are expected as DbError, after which the
 * stored data must be unchanged.
 */
#include <sqlite3.h>

#include <QFile>
#include <QTest>

#include "store/Database.h"
#include "store/Recordset.h"
#include "store/RowCursor.h"
#include "store/Schema.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

// table is pasted into the SQL as it stands, so it may carry a condition as well, as in count(db,
// "proxy WHERE ..."). The result of step() can be ignored because count(*) gives one row even for
// an empty table.
qint64 count(Database& db, const QString& table) {
  Statement st = db.prepare("SELECT count(*) FROM " + table);
  st.step();
  return st.int64(0);
}

// Inserts through IPZone2 with fixed fees, for tests that care only about range and class.
// Parameters are numbered from 1.
void addZone(Database& db, const QString& from, const QString& to, int type) {
  Statement st = db.prepare(
      "INSERT INTO IPZone2 (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type) "
      "VALUES (?, ?, 1, 2, 3, ?)");
  st.bind(1, from).bind(2, to).bind(3, type);
  st.run();
}

}  // namespace

class TestDatabase : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test and each table row, so no test sees another's rows.
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    db_ = std::make_unique<Database>(Database::open(env_->databasePath()));
  }
  void cleanup() {
    // The connection is closed first, while the environment that supplied its path still exists.
    db_.reset();
    env_.reset();
  }

  void newFileHasSchemaVersionAndWal() {
    Statement v = db_->prepare("PRAGMA user_version");
    QVERIFY(v.step());
    QCOMPARE(int(v.int64(0)), kSchemaVersion);
    Statement j = db_->prepare("PRAGMA journal_mode");
    QVERIFY(j.step());
    QCOMPARE(j.text(0), QString("wal"));
    // Upper case on purpose: names must be found whatever their spelling. Snapshot is used because
    // a type that also suits the views is needed; Table is refused for IPZone2.
    for (const char* name :
         {"groups", "emails", "timezone", "IPZone", "output", "proxy", "IPZone2", "TimeZone2"}) {
      Recordset rs(*db_, QString::fromLatin1(name).toUpper(), RecordsetType::Snapshot);
      QVERIFY(rs.fieldCount() > 0);
    }
  }

  void namesIgnoreCase() {
    Recordset upper(*db_, "Groups", RecordsetType::Table);
    upper.insertRow({{upper.field("GROUP"), "staff"}, {upper.field("Name"), "li"}});
    Recordset lower(*db_, "groups", RecordsetType::Snapshot);
    QCOMPARE(lower.recordCount(), 1);
    RowCursor row(lower);
    QCOMPARE(row.value("group").toString(), QString("staff"));
    QCOMPARE(row.value("NAME").toString(), QString("li"));
    // The column keeps the spelling of the schema, although lookups accept any.
    QCOMPARE(lower.fieldName(0), QString("ID"));
    QVERIFY(!row.value("id").isNull());
  }

  // Rows added, changed and deleted through the views land in their tables.
  void viewsAreEditableThroughTriggers() {
    Recordset ranges(*db_, "IPZone2", RecordsetType::Dynaset);
    // Returns the new row's index in the record set, not its ID; the later calls address the row
    // by it.
    const qint64 at = ranges.insertRow({{ranges.field("StartupAddr"), "10.0.0.0"},
                                        {ranges.field("EndAddr"), "10.255.255.255"},
                                        {ranges.field("Type"), "1"}});
    QCOMPARE(count(*db_, "IPZone"), 1);
    QVERIFY(!ranges.row(at).at(0).isNull());  // the ID the database gave it
    // Given as the text "1" and read back as an integer, so the record set shows what the database
    // stored and not what the caller passed.
    QCOMPARE(ranges.row(at).at(ranges.field("Type")), QVariant(qlonglong(1)));
    ranges.updateRow(at, {{ranges.field("EndAddr"), "10.0.0.255"}});
    Statement st = db_->prepare("SELECT EndAddr FROM IPZone");
    QVERIFY(st.step());
    QCOMPARE(st.text(0), QString("10.0.0.255"));
    // Ends the read on IPZone before its row is deleted.
    st.reset();
    ranges.removeRow(at);
    QCOMPARE(count(*db_, "IPZone"), 0);

    Recordset zones(*db_, "TimeZone2", RecordsetType::Dynaset);
    zones.insertRow({{zones.field("StartupTime"), "08:00:00"},
                     {zones.field("EndTime"), "18:00:00"},
                     {zones.field("type"), 2}});
    QCOMPARE(count(*db_, "timezone"), 1);
  }

  void viewsPresentRowsByClassThenStart() {
    // Added in the opposite order of the expected result, so plain insertion order would fail. The
    // classes 3, 2 and 1 must come out as 1, 2 and 3, although the addresses alone would sort
    // differently.
    addZone(*db_, "0.0.0.0", "255.255.255.255", 3);
    addZone(*db_, "10.0.0.0", "10.0.0.9", 2);
    addZone(*db_, "10.0.0.10", "10.0.0.20", 1);
    Recordset rs(*db_, "IPZone2", RecordsetType::Snapshot);
    QStringList order;
    for (RowCursor row(rs); !row.atEnd(); row.next()) order << row.value("StartupAddr").toString();
    QCOMPARE(order, QStringList({"10.0.0.10", "10.0.0.0", "0.0.0.0"}));

    // Two rows share class 1, with 08:00:00 inserted before 00:00:00. They must come out by start
    // time, and the class 0 row, inserted last, must come first.
    db_->exec(
        "INSERT INTO timezone (StartupTime, EndTime, Type) VALUES "
        "('08:00:00', '18:00:00', 1), ('00:00:00', '08:00:00', 1), ('00:00:00', '23:59:59', 0)");
    Recordset tz(*db_, "timezone2", RecordsetType::Snapshot);
    QStringList starts;
    for (RowCursor row(tz); !row.atEnd(); row.next()) {
      starts << row.value("Type").toString() + " " + row.value("StartupTime").toString();
    }
    QCOMPARE(starts, QStringList({"0 00:00:00", "1 00:00:00", "1 08:00:00"}));
  }

  // Values that do not suit a column are refused with the engine's error and not stored.
  void constraintsRefuseBadValues_data() {
    QTest::addColumn<QString>("sql");
    QTest::newRow("time without seconds") << "INSERT INTO timezone (StartupTime) VALUES ('8:00')";
    QTest::newRow("hour 24") << "INSERT INTO timezone (EndTime) VALUES ('24:00:00')";
    QTest::newRow("fraction fee") << "INSERT INTO timezone (TimeFee) VALUES (2.5)";
    QTest::newRow("text fee") << "INSERT INTO IPZone (SendFee) VALUES ('abc')";
    // A signed 16-bit number ends at 32767.
    QTest::newRow("class beyond 16 bits") << "INSERT INTO IPZone (Type) VALUES (40000)";
    // Well formed but not in the calendar: February 2024 has 29 days. A check of the pattern alone
    // would let it through.
    QTest::newRow("no such day") << "INSERT INTO proxy (logdate) VALUES ('2024-02-30')";
    QTest::newRow("date order") << "INSERT INTO proxy (logdate) VALUES ('01/02/2024')";
    QTest::newRow("log time") << "INSERT INTO proxy (logtime) VALUES ('12:61:00')";
    QTest::newRow("counter text") << "INSERT INTO output (TotalSent) VALUES ('many')";
  }
  void constraintsRefuseBadValues() {
    QFETCH(QString, sql);
    try {
      db_->exec(sql);
      QFAIL("the write should have been refused");
    } catch (const DbError& e) {
      // This is SQLite's extended code 275, which is 19 for a constraint plus 256 for the CHECK
      // kind. The plain 19 would not say which kind of constraint failed.
      QCOMPARE(e.number(), SQLITE_CONSTRAINT_CHECK);
      QVERIFY2(e.description().contains("CHECK constraint failed"), qPrintable(e.description()));
      QCOMPARE(e.report(), "Error:" + QString::number(e.number()) + " " + e.description());
    }
    // The four tables that the rows write to; none may have kept a row.
    for (const char* t : {"timezone", "IPZone", "proxy", "output"}) QCOMPARE(count(*db_, t), 0);
  }

  void goodValuesAreStoredAndConverted() {
    // Values at the edge of what is allowed: the first and last second of a day and the lowest
    // signed 16-bit number.
    Recordset tz(*db_, "timezone", RecordsetType::Table);
    const qint64 at =
        tz.insertRow({{tz.field("StartupTime"), "00:00:00"},
                      {tz.field("EndTime"), "23:59:59"},
                      {tz.field("TimeFee"), "5"},  // text converts to the column's type
                      {tz.field("Rate"), -32768},
                      {tz.field("Type"), 3}});
    QCOMPARE(tz.recordCount(), 1);
    // QVariant(qlonglong(5)) and not "5": the value is read back with the type the column gave it.
    QCOMPARE(tz.value(at, "TimeFee"), QVariant(qlonglong(5)));
  }

  // A refused write throws and leaves the table and the record set as they were.
  void refusedRecordsetWriteChangesNothing() {
    db_->exec("INSERT INTO timezone (StartupTime) VALUES ('08:00:00')");
    Recordset tz(*db_, "timezone", RecordsetType::Table);
    const int start = tz.field("StartupTime");
    // Four different reasons to refuse: a bad value in a new row, a bad value in an existing row,
    // a row index past the end and a field index that does not exist.
    QVERIFY_THROWS_EXCEPTION(DbError, tz.insertRow({{start, "bad"}}));
    QVERIFY_THROWS_EXCEPTION(DbError, tz.updateRow(0, {{start, "bad"}}));
    QVERIFY_THROWS_EXCEPTION(DbError, tz.updateRow(1, {{start, "09:00:00"}}));  // no such row
    QVERIFY_THROWS_EXCEPTION(DbError, tz.insertRow({{99, "09:00:00"}}));        // no such field
    QCOMPARE(count(*db_, "timezone"), 1);
    // The record set's own count and value are checked besides the table, as a refused write must
    // not linger in the rows it holds.
    QCOMPARE(tz.recordCount(), 1);
    QCOMPARE(tz.value(0, "StartupTime").toString(), QString("08:00:00"));
  }

  // Removing every row by index empties a table; the rows after a removed
  // one move up.
  void deleteLoopEmptiesTable() {
    db_->exec("INSERT INTO emails (name, email) VALUES ('a','1'), ('b','2'), ('c','3')");
    Recordset rs(*db_, "emails", RecordsetType::Table);
    QCOMPARE(rs.recordCount(), 3);
    // Takes out b, so c moves from index 2 to 1. The loop below can therefore go on removing index
    // 0 until nothing is left.
    rs.removeRow(1);
    QCOMPARE(rs.value(1, "name").toString(), QString("c"));
    while (rs.recordCount() > 0) rs.removeRow(0);
    QCOMPARE(count(*db_, "emails"), 0);
    Recordset empty(*db_, "emails", RecordsetType::Table);
    // A cursor on an empty set is at its end from the start, and reading through it throws rather
    // than giving a null value.
    QVERIFY(RowCursor(empty).atEnd());
    QVERIFY_THROWS_EXCEPTION(DbError, empty.removeRow(0));
    QVERIFY_THROWS_EXCEPTION(DbError, RowCursor(empty).value("name"));
  }

  void findFirstTakesTheTextAsALiteral() {
    // A doubled quote in SQL is one quote in the data: the names stored are o'brien twice, then x'
    // OR '1'='1, then NULL.
    db_->exec(
        "INSERT INTO emails (name, email) VALUES ('o''brien', 'first@x'), ('o''brien', "
        "'second@x'), ('x'' OR ''1''=''1', 'inject@x'), (NULL, 'null@x')");
    Recordset rs(*db_, "emails", RecordsetType::Snapshot);
    const std::optional<qint64> at = rs.findFirst("NAME", "o'brien");
    QVERIFY(at);
    // Two rows carry this name; the earlier one must be found.
    QCOMPARE(rs.value(*at, "email").toString(), QString("first@x"));
    // Set between quotes in a statement, this text would turn the condition into one that holds
    // for other rows. As a plain value it equals no name, not even the third, which has an x in
    // front.
    QVERIFY(!rs.findFirst("name", "' OR '1'='1"));
    // The fourth row's name is NULL, and it must not be found either.
    QVERIFY(!rs.findFirst("name", QVariant()));  // NULL never equals
    QVERIFY_THROWS_EXCEPTION(DbError, rs.value(*at, "nosuchcolumn"));
    QVERIFY_THROWS_EXCEPTION(DbError, rs.findFirst("nosuchcolumn", "x"));
  }

  void snapshotRefusesWrites() {
    db_->exec("INSERT INTO groups (name) VALUES ('x')");
    Recordset rs(*db_, "groups", RecordsetType::Snapshot);
    // Fields and row index are valid in all three calls, so the record set's type is the only
    // reason to refuse them.
    QVERIFY_THROWS_EXCEPTION(DbError, rs.insertRow({{rs.field("name"), "y"}}));
    QVERIFY_THROWS_EXCEPTION(DbError, rs.updateRow(0, {{rs.field("name"), "y"}}));
    QVERIFY_THROWS_EXCEPTION(DbError, rs.removeRow(0));
    QCOMPARE(count(*db_, "groups"), 1);
  }

  void sortAndFilterKeepEachOther() {
    db_->exec(
        "INSERT INTO groups (\"group\", name) VALUES ('b','1'), ('a','2'), ('b','3'), ('a','4')");
    Recordset all(*db_, "Groups", RecordsetType::Dynaset);
    // "group" is an SQL keyword and needs the quotes. withFilter and withSort return a new record
    // set that carries on the conditions of the one it came from.
    Recordset filtered = all.withFilter("\"group\" = 'b'");
    Recordset sorted = filtered.withSort("[name] desc");
    QStringList names;
    for (RowCursor row(sorted); !row.atEnd(); row.next()) names << row.value("name").toString();
    QCOMPARE(names, QStringList({"3", "1"}));
    Recordset refiltered = sorted.withFilter("name < '3'");
    // Of b1, a2, b3 and a4, the first filter leaves 1 and 3, and name < '3' leaves 1. Had the new
    // filter replaced the old one, 2 would be there too and the count would be 2.
    QCOMPARE(refiltered.recordCount(), 1);
    Recordset table(*db_, "groups", RecordsetType::Table);
    QVERIFY_THROWS_EXCEPTION(DbError, table.withSort("name"));
  }

  void requerySeesNewRows() {
    Recordset rs(*db_, "groups", RecordsetType::Snapshot);
    QCOMPARE(rs.recordCount(), 0);
    db_->exec("INSERT INTO groups (name) VALUES ('x')");
    // Runs the query again; the row was inserted past this record set, after it had been counted
    // as empty.
    rs.requery();
    QCOMPARE(rs.recordCount(), 1);
  }

  void outputNumbersRestartAfterEmptying() {
    // a and b take the numbers 1 and 2. After the DELETE, c must get 1 again; an AUTOINCREMENT key
    // would go on with 3.
    db_->exec("INSERT INTO output (Name) VALUES ('a'), ('b')");
    db_->exec("DELETE FROM output");
    db_->exec("INSERT INTO output (Name) VALUES ('c')");
    Statement st = db_->prepare("SELECT No FROM output");
    QVERIFY(st.step());
    QCOMPARE(st.int64(0), 1);
  }

  void largeTableIsFetchedLazily() {
    // Generates the names u1 to u5000 in a single statement.
    db_->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO proxy (clientusername) SELECT 'u' || i FROM n");
    Recordset rs(*db_, "proxy", RecordsetType::Snapshot);
    QCOMPARE(rs.fetchedCount(), 0);
    // Finding out whether there is a first row needs some rows but must not read them all.
    // recordCount() then has to reach the full 5000.
    QVERIFY(!RowCursor(rs).atEnd());
    QVERIFY(rs.fetchedCount() < 5000);
    QCOMPARE(rs.recordCount(), 5000);
  }

  void transactionRollsBackUnlessCommitted() {
    {
      // The inner braces matter: tx is destroyed without a commit before the count. Inside the
      // block the same connection would still see its own uncommitted row.
      Transaction tx(*db_);
      db_->exec("INSERT INTO groups (name) VALUES ('gone')");
    }
    QCOMPARE(count(*db_, "groups"), 0);
    {
      Transaction tx(*db_);
      db_->exec("INSERT INTO groups (name) VALUES ('kept')");
      tx.commit();
    }
    QCOMPARE(count(*db_, "groups"), 1);
  }

  void errorObjectsCarryEngineCodeAndMessage() {
    try {
      db_->prepare("SELECT nosuch FROM groups");
      QFAIL("prepare should fail");
    } catch (const DbError& e) {
      QCOMPARE(e.number(), SQLITE_ERROR);
      QCOMPARE(e.description(), QString("no such column: nosuch"));
      // A prefix passed to report() takes the place of the default "Error:"; number and text
      // follow as before.
      QCOMPARE(e.report("错误:"), QString("错误:1 no such column: nosuch"));
    }
    // The constructor itself fails on an unknown table, so no half-made record set is left to use.
    // The next line shows that a view cannot be opened as a Table.
    QVERIFY_THROWS_EXCEPTION(DbError, Recordset(*db_, "nosuchtable", RecordsetType::Snapshot));
    QVERIFY_THROWS_EXCEPTION(DbError, Recordset(*db_, "IPZone2", RecordsetType::Table));
  }

  // Files that are not ours are refused and left exactly as they were.
  void unusableFilesAreRefusedUntouched_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("not sqlite") << "text";
    QTest::newRow("newer version") << "newer";
    // Its user_version is 0, as in a brand-new file, so the version alone cannot tell the two
    // apart.
    QTest::newRow("foreign database") << "foreign";
  }
  void unusableFilesAreRefusedUntouched() {
    QFETCH(QString, kind);
    const QString path = env_->root() + "/other.db";
    if (kind == "text") {
      // 200 lines of 23 bytes make 4600 bytes, well beyond the 100-byte header of an SQLite file.
      test::TestEnv::writeBytes(path, QByteArray("this is not a database\n").repeated(200));
    } else {
      sqlite3* raw = nullptr;
      QCOMPARE(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
      const char* sql = kind == "newer" ? "CREATE TABLE t(x); PRAGMA user_version = 99;"
                                        : "CREATE TABLE accounts(x);";
      QCOMPARE(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(raw);
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // All bytes are kept for comparison, so even a changed journal mode in the file header would
    // show.
    const QByteArray before = f.readAll();
    f.close();
    try {
      Database::open(path);
      QFAIL("the file should have been refused");
    } catch (const DbError& e) {
      QVERIFY(!e.description().isEmpty());
      // This one must say why, as the file itself is a valid database; for the others any text
      // will do.
      if (kind == "newer") QVERIFY(e.description().contains("newer"));
    }
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
  }

  // A file written before the log columns existed is upgraded in place, once:
  // its rows keep their values and have the new columns Null. An upgrade that
  // fails half-way leaves the file as it was.
  void olderFileUpgradedInPlace_data() {
    QTest::addColumn<bool>("breaks");
    QTest::newRow("upgraded") << false;
    QTest::newRow("failing step rolled back") << true;
  }
  void olderFileUpgradedInPlace() {
    QFETCH(bool, breaks);
    const QString path = env_->root() + "/old.db";
    QFile dump(QStringLiteral(FIXTURE_DIR "/qiv-v1.sql"));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    QByteArray sql = dump.readAll();
    // A table in the way of the step's last statement makes it fail.
    if (breaks) sql += "CREATE TABLE rejected (x);";
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
    QCOMPARE(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    // The failed open must have undone the steps that had succeeded before the error.
    if (breaks) {
      QVERIFY_THROWS_EXCEPTION(DbError, Database::open(path));
      // Read-only, so that this look at the file does not start the upgrade again, which would
      // fail as before.
      Database ro = Database::open(path, Database::Mode::ReadOnly);
      Statement v = ro.prepare("PRAGMA user_version");
      QVERIFY(v.step());
      QCOMPARE(v.int64(0), 1);
      Statement cols = ro.prepare("SELECT count(*) FROM pragma_table_info('proxy')");
      QVERIFY(cols.step());
      // The proxy table is back to its 7 old columns, so the added ones were rolled back together
      // with the version.
      QCOMPARE(cols.int64(0), 7);
      return;
    }
    // The first pass upgrades, the second finds the current version and must change nothing.
    // Repeating the step would fail on columns that exist already or add rows again.
    for (int open = 0; open < 2; ++open) {
      Database db = Database::open(path);
      Statement v = db.prepare("PRAGMA user_version");
      QVERIFY(v.step());
      QCOMPARE(int(v.int64(0)), kSchemaVersion);
      QCOMPARE(count(db, "proxy"), 4);
      QCOMPARE(count(db,
                     "proxy WHERE DestHost IS NULL AND ResultCode IS NULL"
                     " AND HttpStatus IS NULL AND Denied IS NULL"),
               4);
      QCOMPARE(count(db, "proxy WHERE clientusername = 'wangwu' AND bytesrecvd = 1950524"), 1);
      QCOMPARE(count(db, "rejected"), 0);
      QCOMPARE(count(db, "importstate"), 1);
    }
    // The same columns as a new file's, in the same order.
    auto columns = [](Database& db) {
      QStringList names;
      Statement st = db.prepare(
          "SELECT m.name || '.' || c.name FROM sqlite_master m, pragma_table_info(m.name) c"
          " WHERE m.type = 'table' ORDER BY m.name, c.cid");
      while (st.step()) names << st.text(0);
      return names;
    };
    Database old = Database::open(path);
    // db_ was created new by init(), so it serves as the model for the upgraded file.
    QCOMPARE(columns(old), columns(*db_));
  }

  void missingFileReadOnlyIsAnError() {
    QVERIFY_THROWS_EXCEPTION(DbError,
                             Database::open(env_->root() + "/none.db", Database::Mode::ReadOnly));
    // Opening a missing file normally creates it; in read-only mode not even an empty one may be
    // left behind.
    QVERIFY(!QFile::exists(env_->root() + "/none.db"));
  }

 private:
  // Declared before db_ so that, should cleanup() not have run, the database is still destroyed
  // first.
  std::unique_ptr<test::TestEnv> env_;
  std::unique_ptr<Database> db_;
};

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
