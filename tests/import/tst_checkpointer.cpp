// The importer's checkpoint in a thread beside it: the log's pages reach the
// database file, the log stays short, a reader that holds on to an older
// state of the file loses nothing and blocks nothing, and the connection gets
// its own automatic checkpoint back afterwards.
#include <sqlite3.h>

#include <QFileInfo>
#include <QTest>

#include "import/Checkpointer.h"
#include "store/Database.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

qint64 scalar(Database& db, const QString& sql) {
  Statement st = db.prepare(sql);
  return st.step() ? st.int64(0) : -1;
}

// Transactions of about 40 pages each, as an import's batches are.
void writeBatches(Database& db, int batches) {
  Statement add = db.prepare("INSERT INTO emails (name, email) VALUES (?1, ?2)");
  const QString filler(240, QLatin1Char('x'));
  for (int b = 0; b < batches; ++b) {
    Transaction tx(db);
    for (int r = 0; r < 640; ++r) {
      add.bindText(1, QStringLiteral("user%1").arg(b * 640 + r)).bindText(2, filler);
      add.run();
      add.reset();
    }
    tx.commit();
  }
}

}  // namespace

class TestCheckpointer : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    db_ = std::make_unique<Database>(Database::open(env_->databasePath()));
  }
  void cleanup() {
    db_.reset();
    env_.reset();
  }

  // About 4,000 pages go through a log that may hold 256 (and a batch):
  // without the copies the log would hold them all.
  void logKeptShort() {
    {
      const Checkpointer copies(db_->handle(), 1000, 16, 256);
      QVERIFY(copies.active());
      writeBatches(*db_, 100);
    }
    const qint64 wal = QFileInfo(env_->databasePath() + "-wal").size();
    QVERIFY2(wal < (256 + 200) * 4120, qPrintable(QString::number(wal)));
    // The pages are in the database file itself, not only in the log.
    QVERIFY(QFileInfo(env_->databasePath()).size() > 3000 * 4096);
    Database other = Database::open(env_->databasePath(), Database::Mode::ReadOnly);
    QCOMPARE(scalar(other, "SELECT count(*) FROM emails"), 64000);
    QCOMPARE(scalar(*db_, "PRAGMA wal_autocheckpoint"), 1000);
  }

  // A reader in the middle of a read keeps its state of the file; the
  // writes go on, and once it is done the log is copied again.
  void readerHoldsAnOlderState() {
    writeBatches(*db_, 1);
    Database reader = Database::open(env_->databasePath(), Database::Mode::ReadOnly);
    Statement scan = reader.prepare("SELECT count(*) FROM emails");
    {
      const Checkpointer copies(db_->handle(), 1000, 16, 256);
      QVERIFY(scan.step());  // the read stays open from here
      QCOMPARE(scan.int64(0), 640);
      writeBatches(*db_, 50);
      scan.reset();
      writeBatches(*db_, 50);
    }
    Database other = Database::open(env_->databasePath(), Database::Mode::ReadOnly);
    QCOMPARE(scalar(other, "SELECT count(*) FROM emails"), 101 * 640);
    Statement check = db_->prepare("PRAGMA integrity_check");
    QVERIFY(check.step());
    QCOMPARE(check.text(0), QStringLiteral("ok"));
  }

  // Nothing to copy for a database without a file: the connection is left
  // as it was.
  void withoutFile() {
    Database memory = Database::open(QStringLiteral(":memory:"));
    const Checkpointer copies(memory.handle(), 1000);
    QVERIFY(!copies.active());
    memory.exec("INSERT INTO emails (name) VALUES ('a')");
  }

 private:
  std::unique_ptr<test::TestEnv> env_;
  std::unique_ptr<Database> db_;
};

QTEST_GUILESS_MAIN(TestCheckpointer)
#include "tst_checkpointer.moc"
