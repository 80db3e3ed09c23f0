// The state folder: one per data folder, private, starting with a copy of
// what the shared folder of earlier versions holds.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "store/Paths.h"
#include "store/StateFile.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

// An unreadable file gives a marker text instead of empty bytes, so a comparison can tell a
// missing file from an empty one.
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

}  // namespace

class TestStateFolder : public QObject {
  Q_OBJECT

 private slots:
  void init() { env_ = std::make_unique<test::TestEnv>(); }
  // The two folder overrides are set for the whole process, not for env_, so they are cleared
  // here; otherwise the next test would start with paths into a folder that is gone.
  void cleanup() {
    paths::setDataDir({});
    paths::setStateDir({});
    env_.reset();
  }

  void eachDataFolderHasItsOwn() {
    const QString a = env_->root() + "/a", b = env_->root() + "/b";
    paths::setDataDir(a);
    QCOMPARE(paths::stateDir(), a + "/state");
    QCOMPARE(paths::sentBillsPath(), a + "/state/sent-bills");
    QCOMPARE(paths::mailLogPath(), a + "/state/mail.log");
    struct stat st {};
    // Nothing in this test creates a/state, so asking for the paths must have made it.
    QCOMPARE(::stat(QFile::encodeName(a + "/state").constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must be open to the
    // owner alone.
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    paths::setDataDir(b);
    QCOMPARE(paths::stateDir(), b + "/state");
    // --state-dir wins over the data folder's.
    paths::setStateDir(env_->root() + "/s/t");
    QCOMPARE(paths::stateDir(), env_->root() + "/s/t");
    // Neither s nor s/t existed before, so parent folders must be created as well.
    QVERIFY(QFileInfo(env_->root() + "/s/t").isDir());
  }

  // A state folder made new starts with a copy of the records of the shared
  // folder; a message file, a link and a file the new folder already has
  // are left alone, and the shared folder keeps its own.
  void sharedRecordsAreCopied() {
    const QString shared = env_->root() + "/state/qiv";
    QVERIFY(QDir().mkpath(shared));
    test::TestEnv::writeBytes(shared + "/sent-bills", "record\n");
    // The source is readable by group and others on purpose: the copy checked below must not take
    // over these permissions.
    QFile::setPermissions(shared + "/sent-bills", QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ReadGroup | QFile::ReadOther);
    test::TestEnv::writeBytes(shared + "/traffic.html", "page");
    test::TestEnv::writeBytes(shared + "/bill-abc123.txt", "in use");
    test::TestEnv::writeBytes(env_->root() + "/victim", "keep");
    QVERIFY(QFile::link(env_->root() + "/victim", shared + "/mail.log"));
    const QString a = env_->root() + "/a";
    QVERIFY(QDir().mkpath(a + "/state"));
    test::TestEnv::writeBytes(a + "/state/sent-bills", "own\n");
    paths::setDataDir(a);
    QCOMPARE(paths::stateDir(), a + "/state");  // already there: nothing comes in
    QCOMPARE(contents(a + "/state/sent-bills"), QByteArray("own\n"));
    QVERIFY(!QFile::exists(a + "/state/traffic.html"));

    // Two new data folders in turn show that the first copy does not use up the shared records.
    for (const char* name : {"/b", "/c"}) {
      paths::setDataDir(env_->root() + name);
      const QString state = paths::stateDir();
      QCOMPARE(contents(state + "/sent-bills"), QByteArray("record\n"));
      // In Qt's permission flags 0x0077 covers group and others. A copy that kept the source's
      // ReadGroup (0x0040) and ReadOther (0x0004) would give 0x0044 here, not zero.
      QCOMPARE(QFile::permissions(state + "/sent-bills") & 0x0077, QFileDevice::Permissions());
      QCOMPARE(contents(state + "/traffic.html"), QByteArray("page"));
      // exists() follows links and is false for a dangling one, so isSymLink() is needed to rule
      // out a copied link.
      QVERIFY(!QFileInfo(state + "/mail.log").exists() &&
              !QFileInfo(state + "/mail.log").isSymLink());
      QVERIFY(!QFile::exists(state + "/bill-abc123.txt"));
    }
    QCOMPARE(contents(shared + "/sent-bills"), QByteArray("record\n"));
    QVERIFY(QFileInfo(shared + "/mail.log").isSymLink());
    QCOMPARE(contents(env_->root() + "/victim"), QByteArray("keep"));
  }

  void stateFileProblems_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("usable");
    // An empty setup creates nothing: a file that is not there yet is usable as long as its folder
    // exists.
    QTest::newRow("missing") << "" << true;
    QTest::newRow("plain file") << "file" << true;
    QTest::newRow("link to a file") << "link" << false;
    QTest::newRow("dangling link") << "dangling" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("folder missing") << "no folder" << false;
  }
  void stateFileProblems() {
    QFETCH(QString, setup);
    QFETCH(bool, usable);
    const QString dir = env_->root() + "/s";
    QVERIFY(QDir().mkpath(dir));
    QString path = dir + "/mail.log";
    test::TestEnv::writeBytes(env_->root() + "/victim", "keep");
    if (setup == "file") test::TestEnv::writeBytes(path, "");
    if (setup == "link") QVERIFY(QFile::link(env_->root() + "/victim", path));
    if (setup == "dangling") QVERIFY(QFile::link(env_->root() + "/none", path));
    if (setup == "folder") QVERIFY(QDir().mkdir(path));
    // Here the parent folder is missing, not just the file.
    if (setup == "no folder") path = dir + "/gone/mail.log";
    const QString problem = stateFileProblem(path);
    // An empty text means the path is usable; otherwise the text must name the file or its folder.
    QVERIFY2(problem.isEmpty() == usable, qPrintable(problem));
    if (!usable) QVERIFY2(problem.contains(path) || problem.contains(dir), qPrintable(problem));
    // The check must not create the target of a dangling link, nor change the file behind a
    // working one.
    QVERIFY(!QFile::exists(env_->root() + "/none"));
    QCOMPARE(contents(env_->root() + "/victim"), QByteArray("keep"));
  }

 private:
  std::unique_ptr<test::TestEnv> env_;
};

// No display is needed, as the tests touch only files and paths.
QTEST_GUILESS_MAIN(TestStateFolder)
#include "tst_statefolder.moc"
