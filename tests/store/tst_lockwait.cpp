// Waiting for a lock that another program holds: as long as it takes, shown
// from one second on, until the operator cancels or the limit passes.
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <future>
#include <thread>

#include "gui/ui/MessageBoxPrompter.h"
#include "store/Database.h"
#include "store/LockWait.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestEnv.h"

using namespace qiv;
using qiv::test::ScriptedPrompter;

namespace {

// Another program that holds the write lock of the database for a while.
class Holder {
 public:
  // Returns only once the thread has made its INSERT, so the caller is sure to meet a held write
  // lock. The thread uses a connection of its own, and SQLite sets two connections of one process
  // against each other as it does those of two programs.
  Holder(const QString& path, int ms) {
    std::promise<void> held;
    auto ready = held.get_future();
    thread_ = std::thread([path, ms, held = std::move(held)]() mutable {
      Database db = Database::open(path);
      Transaction tx(db);
      db.exec("INSERT INTO groups (\"group\", name) VALUES ('held', 'held')");
      held.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
    ready.wait();
  }
  // Blocks until the holder has slept and ended its transaction; a std::thread destroyed without a
  // join would terminate the program.
  ~Holder() { thread_.join(); }

 private:
  std::thread thread_;
};

qint64 groups(Database& db) {
  Statement st = db.prepare("SELECT count(*) FROM groups");
  st.step();
  return st.int64(0);
}

}  // namespace

class TstLockWait : public QObject {
  Q_OBJECT

 private slots:
  // The limit outlives a test function, so the 300 ms of one row must not reach the next test.
  void cleanup() { setLockWaitLimit(-1); }

  void outlastsTheHolderAndShowsIt() {
    test::TestEnv env;
    ScriptedPrompter p;
    Database db = Database::open(env.databasePath());
    QElapsedTimer clock;
    clock.start();
    {
      Holder other(env.databasePath(), 2000);
      db.exec("INSERT INTO groups (\"group\", name) VALUES ('g', 'mine')");
    }
    QVERIFY(clock.elapsed() >= 1900);
    // Only 'mine' counts: the holder never commits, so its own row is gone.
    QCOMPARE(groups(db), 1);
    const QStringList waits = p.texts(ScriptedPrompter::Kind::Wait);
    QCOMPARE(waits, QStringList{"数据库 " + env.databasePath() +
                                " 正被另一个程序使用（例如日志导入），正在等待……"});
    QVERIFY(!p.waitShown());
  }

  void shortWaitIsNotShown() {
    test::TestEnv env;
    ScriptedPrompter p;
    Database db = Database::open(env.databasePath());
    {
      Holder other(env.databasePath(), 300);
      db.exec("INSERT INTO groups (\"group\", name) VALUES ('g', 'mine')");
    }
    QVERIFY(p.entries().isEmpty());
  }

  void cancelOrLimitEndsTheWait_data() {
    QTest::addColumn<int>("limitMs");
    QTest::newRow("operator cancels") << -1;
    QTest::newRow("limit passes") << 300;
  }

  void cancelOrLimitEndsTheWait() {
    QFETCH(int, limitMs);
    test::TestEnv env;
    ScriptedPrompter p;
    p.cancelWaitAfter(3);
    setLockWaitLimit(limitMs);
    Database db = Database::open(env.databasePath());
    // Started after the open, so that the INSERT and not the opening meets the lock.
    Holder other(env.databasePath(), 2500);
    QElapsedTimer clock;
    clock.start();
    try {
      db.exec("INSERT INTO groups (\"group\", name) VALUES ('g', 'mine')");
      QFAIL("the write went through a held lock");
    } catch (const DbError& e) {
      // The low byte is the primary result code: an extended code such as SQLITE_BUSY_SNAPSHOT,
      // 517, gives 5 here as well.
      QCOMPARE(e.number() & 0xff, SQLITE_BUSY);
    }
    QVERIFY(clock.elapsed() < 2400);
    // A limit of 300 ms ends the wait before the second at which it would be shown, so only the
    // cancelled wait leaves a text.
    QCOMPARE(p.texts(ScriptedPrompter::Kind::Wait).size(), limitMs < 0 ? 1 : 0);
    QVERIFY(!p.waitShown());
  }

  // The desktop's wait: a window over the others with 取消, clicked here.
  void windowCancels() {
    test::TestEnv env;
    ui::MessageBoxPrompter boxes;
    setPrompter(&boxes);
    QProgressDialog* shown = nullptr;
    QString label;
    QTimer::singleShot(1500, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "lockWait" && w->isVisible())
          shown = qobject_cast<QProgressDialog*>(w);
      }
      if (!shown) return;
      label = shown->labelText();
      QPushButton* cancel = shown->findChild<QPushButton*>();
      QVERIFY(cancel);
      QCOMPARE(cancel->text(), QString("取消"));
      QTest::mouseClick(cancel, Qt::LeftButton);
    });
    LockWait wait("数据库正被导入使用");
    QElapsedTimer clock;
    clock.start();
    // The body is empty because keepWaiting() itself has to let events run, or the timer above
    // would not fire. The bound of 10 s ends the loop if no click comes.
    while (wait.keepWaiting() && clock.elapsed() < 10000) {
    }
    wait.finish();
    // Reset before the checks, since a failing one returns at once and boxes lives only in this
    // function.
    setPrompter(nullptr);
    // After finish() the pointer is only tested for null, not followed; the label was copied while
    // the window was open.
    QVERIFY(shown);
    QCOMPARE(label, QString("数据库正被导入使用"));
    QVERIFY(clock.elapsed() < 5000);
    for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(w->objectName() != "lockWait");
  }
};

QTEST_MAIN(TstLockWait)
#include "tst_lockwait.moc"
