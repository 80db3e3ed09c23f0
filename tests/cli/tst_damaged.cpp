// qivctl on a qiv.db that it cannot use: every command that needs the
// database exits with 4 and names the file and the trouble; the settings
// commands never open it; nothing writes to the file.
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "store/Database.h"
#include "store/Settings.h"
#include "tests/support/ProcessRun.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

// A file that cannot be opened reads as empty, the same as a file without bytes, so a caller that
// needs real content checks the size itself.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A working qiv.db with a configuration, a log and a result, checkpointed
// into the main file.
void makeDatabase(const QString& path) {
  {
    // The inner block ends the statement, the transaction and the connection before the side files
    // are removed below. Removing them under an open connection would break it.
    Database db = Database::open(path);
    db.exec(
        "INSERT INTO groups (\"group\", name) VALUES ('staff', 'li');"
        "INSERT INTO IPZone (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type) VALUES"
        " ('0.0.0.0', '255.255.255.255', 1, 1, 0, 3);"
        "INSERT INTO output (Name, TotalFee) VALUES ('li', 1.5);");
    // One transaction around the 3000 inserts; otherwise SQLite would commit each row by itself,
    // which is far slower.
    Transaction tx(db);
    Statement st = db.prepare(
        "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime,"
        " bytessent, bytesrecvd) VALUES ('2024-03-05', '10:00:00', 'li', '1.2.3.4', 1000, ?, ?)");
    for (int i = 0; i < 3000; ++i) {
      // A SQLite statement that has been run must be reset before it takes new values. Bind
      // positions count from 1: row i=0 gets 0 and 1000, the last row gets 2999 and 3999.
      st.reset();
      st.bindInt64(1, i).bindInt64(2, 1000 + i);
      st.run();
    }
    tx.commit();
    // Has to come after the commit and before the removal of the -wal file: until the checkpoint,
    // the rows may exist in the log alone and would go with it.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  // The tests damage the bytes of the main file. A log left beside it could be replayed over the
  // damaged pages and hide them.
  QFile::remove(path + "-wal");
  QFile::remove(path + "-shm");
}

// Uses plain sqlite3 rather than Database, so a new file gets this SQL and none of the qiv tables,
// and an existing one is changed without the checks of Database::open.
void runSql(const QString& path, const char* sql) {
  sqlite3* raw = nullptr;
  QCOMPARE(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
  QCOMPARE(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
}

}  // namespace

class TestDamaged : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls this before each data row, so the damage done for one row cannot reach the next.
  void init() { env_ = std::make_unique<test::TestEnv>(); }
  void cleanup() { env_.reset(); }

  void commandsOnUnusableDatabases_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("words");  // what the message says besides the path
    QTest::newRow("text file") << "text"
                               << "file is not a database";
    QTest::newRow("truncated") << "truncated"
                               << "database disk image is malformed";
    QTest::newRow("pages overwritten") << "overwritten"
                                       << "database disk image is malformed";
    QTest::newRow("newer schema") << "newer"
                                  << "newer";
    QTest::newRow("foreign database") << "foreign"
                                      << "not a qiv database";
  }
  void commandsOnUnusableDatabases() {
    QFETCH(QString, kind);
    QFETCH(QString, words);
    const QString db = env_->databasePath();
    if (kind == "text") {
      // 400 times 23 bytes is 9200, more than two pages of 4096, so the file is turned down for
      // its content and not for being short.
      test::TestEnv::writeBytes(db, QByteArray("this is not a database\n").repeated(400));
    } else if (kind == "foreign") {
      runSql(db, "CREATE TABLE accounts(x); INSERT INTO accounts VALUES (1);");
    } else {
      makeDatabase(db);
      QByteArray bytes = readAll(db);
      // Makes sure there is something to damage: more than 81920 bytes, so that half of it still
      // holds over ten pages. It also stops the test when the database could not be read.
      QVERIFY(bytes.size() > 20 * 4096);
      if (kind == "truncated") {
        bytes.truncate(bytes.size() / 2);
      } else if (kind == "overwritten") {
        // Starts at the second page. The first one, with the SQLite header, stays whole, so the
        // file is still taken for a database and the trouble shows up later. The bytes vary with
        // the offset: 4096 gives 0x5a, 4097 gives 0x5b.
        for (qsizetype i = 4096; i < bytes.size(); ++i) bytes[i] = char(0x5a ^ (i & 0xff));
      }
      test::TestEnv::writeBytes(db, bytes);
      // Must follow the write above, which would put the old version number back. Apart from that
      // number the file is intact.
      if (kind == "newer") runSql(db, "PRAGMA user_version = 999;");
    }
    // Taken once the setup is complete, so that the comparisons below are with the file as the
    // first command finds it.
    const QByteArray before = readAll(db);
    const QString log = env_->root() + "/access.log";
    test::TestEnv::writeBytes(log,
                              "1709632800.000    100 10.0.0.1 TCP_MISS/200 500 GET http://a/ li "
                              "HIER_DIRECT/1.2.3.4 text/html\n");

    // The commands run one after the other on the same file, which is not rebuilt in between. They
    // include ones that write, such as init, the imports and purge.
    const QList<QStringList> commands{
        {"bill", "2024-3-1", "0:00", "2024-3-31", "23:59"},
        {"output"},
        {"report"},
        {"report", "--filter", "TotalFee > 1"},
        {"mail"},
        {"init"},
        {"import-squid", log},
        {"import", log},
        {"purge", "--before", "2024-01-01", "--yes"},
        {"traffic", "--csv", env_->root(), "2024-3-1", "0:00", "2024-3-31", "23:59"},
        {"monthly", "--month", "2024-03", "--dry-run"},
    };
    for (const QStringList& args : commands) {
      const test::ProcessResult r = test::runProcess(QIVCTL_PATH, args, env_->root());
      const QString what = args.join(' ') + ": " + r.err;
      QVERIFY2(r.status == 4, qPrintable(QString::number(r.status) + " " + what));
      QVERIFY2(r.err.contains(db), qPrintable(what));
      QVERIFY2(r.err.contains(words), qPrintable(what));
      // The output command is let off: it may have printed something before it ends with 4.
      QVERIFY2(r.out.isEmpty() || args[0] == "output", qPrintable(r.out));
      QCOMPARE(readAll(db), before);
    }

    // The settings are a file of their own.
    const QList<QPair<QStringList, QString>> settings{
        {{"setting", "set", "system", "T1", "计费"}, ""},
        {{"setting", "get", "system", "T1"}, "计费\n"},
        {{"setting", "list", "system"}, "T1=计费\n"},
        {{"setting", "remove", "system"}, ""},
        {{"setting", "get", "system", "T1", "none"}, "none\n"},
    };
    // The order matters: set stores T1, get and list read it back, remove drops the section, and
    // the last get therefore falls back to its default, none.
    for (const auto& [args, out] : settings) {
      const test::ProcessResult r = test::runProcess(QIVCTL_PATH, args, env_->root());
      QVERIFY2(r.status == 0, qPrintable(args.join(' ') + ": " + r.err));
      QCOMPARE(r.out, out);
      QCOMPARE(r.err, QString());
    }
    QCOMPARE(readAll(db), before);
    // An empty log may stay behind. One with content would mean a write that the comparison of the
    // main file does not show.
    QVERIFY(!QFile::exists(db + "-wal") || readAll(db + "-wal").isEmpty());
  }

  // The file opens, and a page of a table the command reads on its way is
  // damaged: trouble with the database all the same, not a failed run.
  void damagedPageInsideACommand_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("init, groups") << "groups" << QStringList{"init"};
    // QtTest calls the _data function before init() has made the folders of the row, so the path
    // of the log is not known yet. @LOG holds its place until the test replaces it.
    QTest::newRow("import-squid, importstate")
        << "importstate" << QStringList{"import-squid", "@LOG"};
    QTest::newRow("import-squid --retry-rejected, rejected")
        << "rejected" << QStringList{"import-squid", "--retry-rejected"};
  }
  void damagedPageInsideACommand() {
    QFETCH(QString, table);
    QFETCH(QStringList, args);
    const QString db = env_->databasePath();
    makeDatabase(db);
    qint64 page = 0;
    {
      // The root page is looked up because its number depends on how the schema was laid out. The
      // block closes this connection before the file is changed underneath it.
      Database d = Database::open(db, Database::Mode::ReadOnly);
      Statement st = d.prepare("SELECT rootpage FROM sqlite_schema WHERE name = ?1");
      st.bindText(1, table);
      QVERIFY(st.step());
      page = st.int64(0);
    }
    QFile f(db);
    // SQLite numbers pages from 1, so page 3 starts at byte (3 - 1) * 4096 = 8192.
    QVERIFY(f.open(QIODevice::ReadWrite) && f.seek((page - 1) * 4096));
    // Filling the page with 0x5a destroys its type byte, as 0x5a is no b-tree page type. The
    // schema and the other tables stay readable.
    QCOMPARE(f.write(QByteArray(4096, char(0x5a))), 4096);
    // Flushes the buffered write; the programs started below would otherwise read the old page.
    f.close();
    const QString log = env_->root() + "/access.log";
    test::TestEnv::writeBytes(log,
                              "1709632800.000    100 10.0.0.1 TCP_MISS/200 500 GET http://a/ li "
                              "HIER_DIRECT/1.2.3.4 text/html\n");
    args.replaceInStrings("@LOG", log);
    // The file itself opens and reads.
    QCOMPARE(test::runProcess(QIVCTL_PATH, {"output"}, env_->root()).status, 0);
    const test::ProcessResult r = test::runProcess(QIVCTL_PATH, args, env_->root());
    const QString what = QString::number(r.status) + " " + args.join(' ') + ": " + r.err;
    QVERIFY2(r.status == 4, qPrintable(what));
    QVERIFY2(r.err.contains(db) && r.err.contains("database disk image is malformed"),
             qPrintable(what));
  }

  // Not even a data folder is made for a setting.
  void settingsNeedNoDataFolder() {
    const QString folder = env_->dataDir();
    // The folder is taken away first, so that a run which makes it again can be noticed.
    QVERIFY(QDir(folder).removeRecursively());
    const test::ProcessResult r =
        test::runProcess(QIVCTL_PATH, {"setting", "set", "system", "T1", "x"}, env_->root());
    QCOMPARE(r.status, 0);
    // Read in the test process, which shows that the program wrote to the same settings file that
    // the library uses here.
    QCOMPARE(ReadSetting("qiv", "system", "T1"), QString("x"));
    QVERIFY(!QFile::exists(env_->databasePath()));
  }

 private:
  std::unique_ptr<test::TestEnv> env_;
};

QTEST_GUILESS_MAIN(TestDamaged)
#include "tst_damaged.moc"
