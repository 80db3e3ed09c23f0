#include <sqlite3.h>

#include <QTest>

#include "store/Database.h"
#include "store/ReadGuard.h"
#include "store/Recordset.h"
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
    db_->exec(
        "INSERT INTO IPZone (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type) VALUES"
        " ('10.0.0.0', '10.0.0.255', 1, 2, 3, 1), ('0.0.0.0', '255.255.255.255', 4, 5, 0, 3),"
        " ('192.168.0.0', '192.168.0.255', 0, 0, 0, 2);"
        "INSERT INTO groups (\"group\", name) VALUES ('a', 'zhang'), ('b', 'li');");
  }
  void cleanup() {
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
    QTest::newRow("view, its table") << "IPZone2"
                                     << "ID IN (SELECT ID FROM IPZone WHERE Type < 3)"
                                     << "" << 2;
    QTest::newRow("view, itself") << "IPZone2"
                                  << "ID = (SELECT max(ID) FROM IPZone2)"
                                  << "" << 1;
    QTest::newRow("table, sort") << "Groups"
                                 << ""
                                 << "[name] desc" << 2;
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
    Recordset out = filter.isEmpty() ? rs.withSort(sort) : rs.withFilter(filter);
    QCOMPARE(out.recordCount(), qint64(rows));
  }

  void refusals_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("sort");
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
    QTest::newRow("pragma function") << "EXISTS (SELECT 1 FROM pragma_table_info('groups'))"
                                     << "";
    QTest::newRow("side-effect function") << ""
                                          << "random()";
    QTest::newRow("load_extension") << "load_extension('x') IS NULL"
                                    << "";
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
      QFAIL(qPrintable("accepted: " + out.selectSql()));
    } catch (const DbError& e) {
      QCOMPARE(e.number(), SQLITE_AUTH);
    }
    // Nothing was run and the connection reads as before.
    QCOMPARE(Recordset(*db_, "groups", RecordsetType::Snapshot).recordCount(), qint64(2));
    QCOMPARE(rs.recordCount(), qint64(2));
  }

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
    db_->exec("INSERT INTO emails (name, email) VALUES ('li', 'li@example.org')");
    Statement st = db_->prepare("SELECT count(*) FROM emails");
    QVERIFY(st.step());
    QCOMPARE(st.int64(0), qint64(1));
  }

 private:
  std::unique_ptr<test::TestEnv> env_;
  std::unique_ptr<Database> db_;
};

QTEST_GUILESS_MAIN(TestReadGuard)
#include "tst_readguard.moc"
