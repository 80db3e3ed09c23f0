/*
 * Checks which filter and sort texts a Recordset accepts, by passing them to withFilter and
 * withSort on a small database. Most tests are tables of texts: accepted ones are judged by the
 * rows or order they give, refused ones by the error number in the DbError. SQLITE_AUTH marks a
 * text that is not permitted and SQLITE_ERROR one that SQLite cannot make sense of. The tests also
 * check that a refusal leaves both the recordset and the connection usable.
 */
#include <sqlite3.h>

#include <QTest>

#include "store/Database.h"
#include "store/ReadGuard.h"
#include "store/Recordset.h"
#include "store/RowCursor.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

// The sort and filter texts of the grid windows are the operator's own query
// text; these checks sit below the windows so every caller gets them.
class TestReadGuard : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    db_ = std::make_unique<Database>(Database::open(env_->databasePath()));
    // The zones have Type 1, 3 and 2 in that order, and zhang is inserted before li, so insertion
    // order differs from name order. The counts and orders expected below rest on these rows.
    db_->exec(
        "INSERT INTO IPZone (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type) VALUES"
        " ('10.0.0.0', '10.0.0.255', 1, 2, 3, 1), ('0.0.0.0', '255.255.255.255', 4, 5, 0, 3),"
        " ('192.168.0.0', '192.168.0.255', 0, 0, 0, 2);"
        "INSERT INTO groups (\"group\", name) VALUES ('a', 'zhang'), ('b', 'li');");
  }
  void cleanup() {
    // The database goes first, while the environment that supplied its path still exists.
    db_.reset();
    env_.reset();
  }

  void allowedReads_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("sort");
    QTest::addColumn<int>("rows");
    QTest::newRow("view, own column") << "IPZone2"
                                      << "Type = 1"
                                      << "" << 1;
    QTest::newRow("view, function") << "IPZone2"
                                    << "lower(StartupAddr) LIKE '1%'"
                                    << "" << 2;
    // A view's filter may also read the table beneath it. Types 1 and 2 are below 3, so two of the
    // three zones stay.
    QTest::newRow("view, its table") << "IPZone2"
                                     << "ID IN (SELECT ID FROM IPZone WHERE Type < 3)"
                                     << "" << 2;
    QTest::newRow("view, itself") << "IPZone2"
                                  << "ID = (SELECT max(ID) FROM IPZone2)"
                                  << "" << 1;
    QTest::newRow("table, sort") << "Groups"
                                 << ""
                                 << "[name] desc" << 2;
    // The condition names no column and is true as a text comparison, so both groups stay.
    QTest::newRow("table, date function") << "Groups"
                                          << "date('2024-01-01') > '2023'"
                                          << "" << 2;
  }
  void allowedReads() {
    QFETCH(QString, source);
    QFETCH(QString, filter);
    QFETCH(QString, sort);
    QFETCH(int, rows);
    Recordset rs(*db_, source, RecordsetType::Dynaset);
    // Each data row fills either the filter or the sort; an empty filter selects the sort path.
    Recordset out = filter.isEmpty() ? rs.withSort(sort) : rs.withFilter(filter);
    QCOMPARE(out.recordCount(), qint64(rows));
  }

  void refusals_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("sort");
    // The table emails exists, so this is refused for what it reads and not for a missing name.
    QTest::newRow("another table") << "name IN (SELECT name FROM emails)"
                                   << "";
    QTest::newRow("another view") << "ID IN (SELECT ID FROM TimeZone2)"
                                  << "";
    QTest::newRow("schema table") << "EXISTS (SELECT 1 FROM sqlite_master)"
                                  << "";
    QTest::newRow("second statement") << ""
                                      << "name; DELETE FROM groups";
    QTest::newRow("second statement, filter") << "1); DELETE FROM groups; SELECT (1"
                                              << "";
    QTest::newRow("attach") << ""
                            << "name; ATTACH DATABASE '/tmp/x.db' AS x";
    // This reads the schema through a table-valued function, without naming a schema table.
    QTest::newRow("pragma function") << "EXISTS (SELECT 1 FROM pragma_table_info('groups'))"
                                     << "";
    QTest::newRow("side-effect function") << ""
                                          << "random()";
    QTest::newRow("load_extension") << "load_extension('x') IS NULL"
                                    << "";
    // SQLite can be interrupted between steps of a statement but not inside one function call, so
    // a time limit would not cut this short. The function itself has to be refused.
    QTest::newRow("printf, seconds in one call") << "length(printf('%.*c',1000000000,'x'))>0"
                                                 << "";
    QTest::newRow("format") << ""
                            << "format('%s', name)";
    // The recursion has no end condition, so running it would not finish; the refusal must come
    // before any row is fetched.
    QTest::newRow("recursive") << "ID IN (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 "
                                  "FROM c) SELECT x FROM c)"
                               << "";
  }
  void refusals() {
    QFETCH(QString, filter);
    QFETCH(QString, sort);
    Recordset rs(*db_, "Groups", RecordsetType::Dynaset);
    try {
      Recordset out = filter.isEmpty() ? rs.withSort(sort) : rs.withFilter(filter);
      // Reached only when the text was accepted; the SQL in the message shows how it was built in.
      QFAIL(qPrintable("accepted: " + out.selectSql()));
    } catch (const DbError& e) {
      QCOMPARE(e.number(), SQLITE_AUTH);
    }
    // Nothing was run and the connection reads as before.
    QCOMPARE(Recordset(*db_, "groups", RecordsetType::Snapshot).recordCount(), qint64(2));
    // withSort and withFilter hand back a new recordset, so the one they were called on must still
    // count both rows after a refusal.
    QCOMPARE(rs.recordCount(), qint64(2));
  }

  // A sort text is a list of column expressions, each with an optional ASC
  // or DESC, and nothing else.
  // The column a header's sort arrow goes on: the first item of the sort
  // when it names a column plainly.
  void sortKey_data() {
    QTest::addColumn<QString>("sort");
    QTest::addColumn<int>("field");  // -1: no arrow
    QTest::addColumn<bool>("descending");
    // Groups: ID 0, group 1, name 2.
    QTest::newRow("no sort") << "" << -1 << false;
    QTest::newRow("header click") << "[name]" << 2 << false;
    QTest::newRow("header click, descending") << "[name] desc" << 2 << true;
    // Surrounding spaces and letter case do not matter, for the column or for the direction.
    QTest::newRow("plain, any case") << "  NAME   Desc " << 2 << true;
    QTest::newRow("ascending said") << "ID asc" << 0 << false;
    // Only the first item decides: group is field 1 and descending, and the ID after it is
    // ignored.
    QTest::newRow("quoted, then more") << "\"group\" DESC, ID" << 1 << true;
    QTest::newRow("back quotes") << "`group`, name desc" << 1 << false;
    QTest::newRow("expression") << "lower(name)" << -1 << false;
    // A collation makes the item more than a plain column name, so it gets no arrow.
    QTest::newRow("collation") << "name COLLATE NOCASE" << -1 << false;
    QTest::newRow("comparison") << "name = 'a, LIMIT 0' DESC, name" << -1 << false;
    // A position is valid SQL for a sort but names no column.
    QTest::newRow("column number") << "3 desc" << -1 << false;
  }
  void sortKey() {
    QFETCH(QString, sort);
    QFETCH(int, field);
    QFETCH(bool, descending);
    Recordset rs(*db_, "Groups", RecordsetType::Dynaset);
    const std::optional<Recordset::SortKey> key =
        sort.isEmpty() ? rs.sortKey() : rs.withSort(sort).sortKey();
    // A missing key is compared as -1, and the direction is checked only when there is a key.
    QCOMPARE(key ? key->field : -1, field);
    if (key) QCOMPARE(key->descending, descending);
  }

  void sortTexts_data() {
    QTest::addColumn<QString>("sort");
    QTest::addColumn<QString>("names");  // the order of name; empty: refused
    QTest::newRow("header click") << "[name]"
                                  << "li,zhang";
    QTest::newRow("header click, descending") << "[name] desc"
                                              << "zhang,li";
    // Group b belongs to li and a to zhang, so descending by group puts li first.
    QTest::newRow("list of two") << "\"group\" DESC, ID"
                                 << "li,zhang";
    QTest::newRow("expression, collation") << "lower(name) COLLATE NOCASE Asc"
                                           << "li,zhang";
    // The comma and LIMIT stand inside a string and must not split or refuse the text. The
    // comparison is 0 for both rows, so the second item, name, decides: li, zhang.
    QTest::newRow("quoted comma and keyword") << "name = 'a, LIMIT 0' DESC, name"
                                              << "li,zhang";
    QTest::newRow("column number") << "4 desc"
                                   << "zhang,li";
    QTest::newRow("LIMIT") << "Name LIMIT 0"
                           << "";
    QTest::newRow("LIMIT and OFFSET") << "Name LIMIT 1 OFFSET 5"
                                      << "";
    QTest::newRow("OFFSET after a direction") << "Name DESC LIMIT 1 OFFSET 1"
                                              << "";
    QTest::newRow("LIMIT in lower case after a comma") << "ID, name limit 1"
                                                       << "";
    // The brackets would balance in number, but the first one closes a bracket that the text did
    // not open.
    QTest::newRow("closing bracket") << "name) LIMIT (1"
                                     << "";
    QTest::newRow("empty term") << "name,,ID"
                                << "";
    QTest::newRow("direction alone") << "desc"
                                     << "";
    QTest::newRow("two directions") << "name asc desc"
                                    << "";
    // SQLite lets an unterminated comment run to the end of the input, so it would hide any SQL
    // that follows the sort text.
    QTest::newRow("comment swallowing the rest") << "name /* LIMIT"
                                                 << "";
    // SQLite itself knows this form, but it is outside the permitted list of expression and
    // direction.
    QTest::newRow("NULLS LAST") << "name NULLS LAST"
                                << "";
  }
  void sortTexts() {
    QFETCH(QString, sort);
    QFETCH(QString, names);
    Recordset rs(*db_, "Groups", RecordsetType::Dynaset);
    // The optional lets the recordset be made inside the try block and read after it.
    std::optional<Recordset> out;
    try {
      out.emplace(rs.withSort(sort));
    } catch (const DbError& e) {
      // A refusal is right only where no order is expected; otherwise the error's report explains
      // the failure.
      QVERIFY2(names.isEmpty(), qPrintable(e.report()));
      QVERIFY(!e.description().isEmpty());
      return;
    }
    QVERIFY2(!names.isEmpty(), qPrintable("accepted: " + out->selectSql()));
    QStringList got;
    for (RowCursor row(*out); !row.atEnd(); row.next()) got << row.value("name").toString();
    QCOMPARE(got.join(','), names);
  }

  // A later filter only narrows: whatever its text, no row that an earlier
  // filter took away comes back, and a text whose brackets do not balance
  // is refused.
  void filtersOnlyNarrow_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("refused");  // the error number; 0: accepted
    // Put between brackets, this would read (1) OR (1), which is true for every row and would
    // bring zhang back.
    QTest::newRow("unbalanced") << "1) OR (1" << SQLITE_AUTH;
    QTest::newRow("unbalanced twice") << "1)) OR ((1" << SQLITE_AUTH;
    QTest::newRow("opening only") << "(1" << SQLITE_AUTH;
    // The comment would hide the bracket meant to close the filter.
    QTest::newRow("comment hides the closing bracket") << "1) OR 1 --" << SQLITE_AUTH;
    // The line break ends the comment, so the bracket after it counts and closes too early.
    QTest::newRow("line comment, then a bracket") << "1 --\n) OR (1" << SQLITE_AUTH;
    QTest::newRow("block comment") << "1 /* ) OR (1 */" << 0;
    QTest::newRow("unterminated block comment") << "1) OR (1 /*" << SQLITE_AUTH;
    // SQLite reads the string ') OR (' first, then 1, then the string '='. No bracket stands
    // outside a string, so the balance holds and the text fails as plain bad syntax.
    QTest::newRow("quote") << "') OR ('1'='1" << SQLITE_ERROR;
    // Accepted, though no group has such a name, so the result is empty.
    QTest::newRow("brackets in a string") << "name = ')' OR name = '('" << 0;
    // name = [name] is true for both groups, so only the earlier filter keeps zhang out. The
    // comment at the end must not swallow the SQL that follows the text.
    QTest::newRow("brackets in a comment") << "name = [name] /* ( */ OR 0 -- )" << 0;
    // The bracket in the string does not count, so the next one closes something the text did not
    // open.
    QTest::newRow("counted outside strings") << "name = '(' ) OR ( 1" << SQLITE_AUTH;
    QTest::newRow("second statement") << "1); SELECT (1" << SQLITE_AUTH;
    QTest::newRow("balanced OR") << "(1) OR (1)" << 0;
    QTest::newRow("subquery of the source") << "ID IN (SELECT ID FROM groups)" << 0;
    QTest::newRow("UNION inside a subquery")
        << "ID IN (SELECT ID FROM groups UNION SELECT ID FROM groups)" << 0;
  }
  void filtersOnlyNarrow() {
    QFETCH(QString, filter);
    QFETCH(int, refused);
    Recordset rs(*db_, "Groups", RecordsetType::Dynaset);
    // From here on li is the only row that may appear.
    const Recordset first = rs.withFilter("name = 'li'");
    // The second pass adds a sort on top, which must keep both filters in force.
    for (bool sorted : {false, true}) {
      std::optional<Recordset> out;
      try {
        out.emplace(first.withFilter(filter));
        if (sorted) out.emplace(out->withSort("[name] desc"));
      } catch (const DbError& e) {
        QVERIFY2(refused, qPrintable(e.report()));
        QCOMPARE(e.number(), refused);
        // A refused text is tried in the second pass as well.
        continue;
      }
      QVERIFY2(!refused, qPrintable("accepted: " + out->selectSql()));
      for (RowCursor row(*out); !row.atEnd(); row.next())
        QCOMPARE(row.value("name").toString(), QString("li"));
    }
  }

  // The name has the form of a valid sort item, but SQLite finds no such column. withSort itself
  // must report this, before any row is read, and with a different number from a refusal.
  void syntaxErrorIsNotARefusal() {
    Recordset rs(*db_, "Groups", RecordsetType::Dynaset);
    try {
      rs.withSort("nosuchcolumn");
      QFAIL("accepted");
    } catch (const DbError& e) {
      QCOMPARE(e.number(), SQLITE_ERROR);
      QVERIFY(e.description().contains("nosuchcolumn"));
    }
  }

  void authorizerRemovedAfterwards() {
    Recordset rs(*db_, "Groups", RecordsetType::Dynaset);
    QVERIFY_THROWS_EXCEPTION(DbError, rs.withSort("random()"));
    // The same connection now writes and reads emails, a table that refusals may not touch. This
    // works only if the restriction ended when the exception was thrown.
    db_->exec("INSERT INTO emails (name, email) VALUES ('li', 'li@example.org')");
    Statement st = db_->prepare("SELECT count(*) FROM emails");
    QVERIFY(st.step());
    QCOMPARE(st.int64(0), qint64(1));
  }

 private:
  std::unique_ptr<test::TestEnv> env_;
  // Declared after env_, so it is destroyed first even when cleanup has not run.
  std::unique_ptr<Database> db_;
};

// Nothing here opens a window, so no GUI application is created.
QTEST_GUILESS_MAIN(TestReadGuard)
#include "tst_readguard.moc"
