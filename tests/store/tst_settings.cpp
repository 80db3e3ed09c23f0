/*
 * Tests the settings store both through its free functions, which take the name "qiv", and through
 * SettingsStore objects opened on a path. A test writes settings or raw bytes, then checks what
 * the store reads back or what the file holds, including after a parse error, a write cut short or
 * parallel writers. Tests share only env_, which is replaced for each one, so their order does not
 * matter.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "store/Paths.h"
#include "store/Settings.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

class TestSettings : public QObject {
  Q_OBJECT

 private slots:
  // QTest calls this before every test function and every data row, so none sees settings written
  // by an earlier one.
  void init() { env_ = std::make_unique<test::TestEnv>(); }
  void cleanup() { env_.reset(); }

  void namesIgnoreCaseAndKeepFirstSpelling() {
    WriteSetting("qiv", "startup", "date", "2024-01-01");
    QCOMPARE(ReadSetting("qiv", "STARTUP", "Date", "default"), QString("2024-01-01"));
    WriteSetting("qiv", "system", "MailHost", "a");
    // Both names differ from the line above only in case, so b replaces a and no second key
    // appears.
    WriteSetting("qiv", "System", "MAILHOST", "b");
    const auto list = ListSection("qiv", "SYSTEM");
    QVERIFY(list);
    QCOMPARE(list->size(), 1);
    QCOMPARE(list->at(0).first, QString("MailHost"));
    QCOMPARE(list->at(0).second, QString("b"));
  }

  void defaultsAndEmptyValues() {
    QCOMPARE(ReadSetting("qiv", "startup", "Date", "default"), QString("default"));
    QCOMPARE(ReadSetting("qiv", "system", "T1"), QString());
    QVERIFY(!ListSection("qiv", "system"));
    WriteSetting("qiv", "system", "MailHost", "");
    // A key stored with an empty value counts as set, so the fallback x must not come back.
    QCOMPARE(ReadSetting("qiv", "system", "MailHost", "x"), QString());
    QVERIFY(ListSection("qiv", "system"));
  }

  void listingOrderIsFirstWrittenFirstAndStable() {
    const QStringList keys{"title", "T1", "sep", "MailHost", "a"};
    for (const QString& k : keys) WriteSetting("qiv", "system", k, k + "-v");
    WriteSetting("qiv", "system", "T1", "changed");  // a rewrite keeps the place
    const auto first = ListSection("qiv", "system");
    const auto second = ListSection("qiv", "system");
    QVERIFY(first && second);
    QCOMPARE(*first, *second);
    QStringList listed;
    for (const auto& kv : *first) listed << kv.first;
    QCOMPARE(listed, keys);
    // T1 was written second, so it must still sit at index 1.
    QCOMPARE(first->at(1).second, QString("changed"));
  }

  void removeSection() {
    WriteSetting("qiv", "system", "T1", "x");
    WriteSetting("qiv", "end", "date", "y");
    RemoveSection("qiv", "SYSTEM");
    QCOMPARE(ReadSetting("qiv", "system", "T1", "default"), QString("default"));
    QVERIFY(!ListSection("qiv", "system"));
    QCOMPARE(ReadSetting("qiv", "end", "date"), QString("y"));
  }

  // Changes to several sections land together, in order, and the changes
  // apply returns put those sections back as they were.
  void changesApplyTogetherAndUndo() {
    WriteSetting("qiv", "system", "T1", "old");
    WriteSetting("qiv", "system", "keep", "k");
    WriteSetting("qiv", "startup", "date", "default");  // reads as unset: stays
    WriteSetting("qiv", "end", "Date", "2024-01-31");
    WriteSetting("qiv", "other", "x", "1");
    QFile f(settingsFor("qiv").filePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    // The order matters. startup stays, as its date equals the default; end goes, as 2024-01-31
    // differs from it; system goes with both its keys, as T1 holds old, and the two writes then
    // fill it anew. With the writes first, the removal would take them too.
    SettingsChanges c;
    c.removeSectionIfSet("startup", "Date", "default");
    c.removeSectionIfSet("END", "date", "default");
    c.removeSectionIfSet("system", "T1", "default");
    c.write("system", "T1", "new");
    c.write("System", "title", "%T1%");
    SettingsStore store = settingsFor("qiv");
    const SettingsChanges undo = store.apply(c);
    QCOMPARE(ReadSetting("qiv", "startup", "date"), QString("default"));
    QVERIFY(!ListSection("qiv", "end"));
    // %T1% must be listed as written, not replaced by the value of T1. value_or makes a missing
    // section a failed comparison instead of a read of an empty optional.
    QCOMPARE(ListSection("qiv", "system").value_or(SettingPairs{}),
             SettingPairs({{"T1", "new"}, {"title", "%T1%"}}));

    store.apply(undo);
    // The same sections with the same keys in their order (the sections
    // themselves may come back in another order in the file).
    SettingsStore was(env_->root() + "/before.ini");
    // The saved bytes go into a second file so that the same parser reads the old state. The
    // comparison then covers the spelling of keys too, such as Date in end.
    test::TestEnv::writeBytes(was.filePath(), before);
    for (const char* s : {"system", "startup", "end", "other"})
      QCOMPARE(store.list(s), was.list(s));
  }

  // Keys and values that look like syntax survive a round trip through the file.
  void awkwardNamesAndValuesRoundTrip_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("blank around key") << "system"
                                      << "T1 "
                                      << " Title";
    // The literal is a backslash and a t; it must not come back as a tab.
    QTest::newRow("backslash t stays two characters") << "system"
                                                      << "sep"
                                                      << "\\t";
    QTest::newRow("line breaks") << "system"
                                 << "n"
                                 << "a\rb\nc\r\n";
    QTest::newRow("equals in key and value") << "system"
                                             << "a=b"
                                             << "c=d";
    QTest::newRow("syntax at key start") << "system"
                                         << "[x]"
                                         << "#y";
    QTest::newRow("hash key") << "system"
                              << "# a"
                              << "b";
    QTest::newRow("bracket in section") << "odd]name["
                                        << "k"
                                        << "v";
    QTest::newRow("chinese") << "system"
                             << "标题"
                             << "计费系统 %T1%";
    QTest::newRow("empty key") << "system"
                               << ""
                               << "x";
  }
  void awkwardNamesAndValuesRoundTrip() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    WriteSetting("qiv", section, key, value);
    // A later write to the same section must leave the awkward pair intact and in first place.
    WriteSetting("qiv", section, "other", "o");
    QCOMPARE(ReadSetting("qiv", section, key, "missing"), value);
    const auto list = ListSection("qiv", section);
    QVERIFY(list);
    QCOMPARE(list->at(0), qMakePair(key, value));
  }

  void persistsAcrossStoreInstances() {
    {
      // a is destroyed before b is opened, so the value cannot come from anything a held.
      SettingsStore a(paths::settingsPath());
      a.write("system", "T1", "计费系统");
    }
    SettingsStore b(paths::settingsPath());
    QCOMPARE(b.read("System", "t1"), QString("计费系统"));
  }

  void unparsableFileIsReportedAndKept() {
    const QString path = paths::settingsPath();
    // The second line has no equals sign. That must make both writing and reading throw, even for
    // another key.
    const QByteArray junk = "[system]\nno equals sign here\n";
    test::TestEnv::writeBytes(path, junk);
    try {
      WriteSetting("qiv", "system", "T1", "x");
      QFAIL("a broken file must not be written over");
    } catch (const SettingsError& e) {
      QVERIFY2(e.message().contains(path), qPrintable(e.message()));
    }
    QVERIFY_THROWS_EXCEPTION(SettingsError, ReadSetting("qiv", "system", "T1"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), junk);
  }

  // A write that fails half-way (the disk fills up at 4 KiB) leaves the old
  // file byte for byte, and no part of the new one beside it.
  void failedWriteKeepsTheOldFile_data() {
    // Both lengths are above the 4096-byte cap set below, so neither value can be written in full.
    QTest::addColumn<int>("size");
    // Qt keeps a short write in its buffer and hands a long one on at once.
    QTest::newRow("shorter than Qt's buffer") << 6000;
    QTest::newRow("longer than Qt's buffer") << 20000;
  }
  void failedWriteKeepsTheOldFile() {
    QFETCH(int, size);
    WriteSetting("qiv", "system", "T1", "计费系统");
    WriteSetting("qiv", "startup", "date", "2024-03-01");
    const QString path = paths::settingsPath();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    // Comparing with this earlier listing, not with one expected name, allows for files that
    // ordinary writes leave in the folder.
    const QStringList files = QDir(QFileInfo(path).path()).entryList(QDir::Files);
    try {
      // The cap covers the whole process, so it lives only inside the try block: leaving the
      // block, by exception or by a failed check, lifts it before the checks that follow.
      const test::FileSizeLimit limit(4096);
      QVERIFY(limit.ok());
      WriteSetting("qiv", "system", "title", QString(size, 'x'));
      QFAIL("a write cut short was taken for done");
    } catch (const SettingsError& e) {
      QVERIFY2(e.message().contains(path), qPrintable(e.message()));
    }
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files), files);
  }

  // Several processes writing at once lose no update.
  void concurrentWritersLoseNothing() {
    constexpr int kProcesses = 6;
    constexpr int kKeysEach = 8;
    QList<QProcess*> procs;
    for (int p = 0; p < kProcesses; ++p) {
      auto* proc = new QProcess(this);
      // Each process writes its keys one after another through a shell loop of qivctl calls.
      QString script;
      for (int k = 0; k < kKeysEach; ++k) {
        // For p = 2 and k = 3 the command sets p2k3 to v2.3. A failed call ends the script with 1,
        // which the exit code check below catches.
        script += QString("'%1' setting set system p%2k%3 v%2.%3 || exit 1\n")
                      .arg(QIVCTL_PATH)
                      .arg(p)
                      .arg(k);
      }
      // start() does not wait for the script to end, so all six are launched before the first is
      // waited for and their writes can overlap.
      proc->start("/bin/sh", {"-c", script});
      procs << proc;
    }
    for (QProcess* proc : procs) {
      QVERIFY(proc->waitForFinished(60000));
      QCOMPARE(proc->exitCode(), 0);
    }
    const auto list = ListSection("qiv", "system");
    QVERIFY(list);
    // 6 processes with 8 keys each make 48; a lost update would leave fewer.
    QCOMPARE(list->size(), kProcesses * kKeysEach);
    for (int p = 0; p < kProcesses; ++p) {
      for (int k = 0; k < kKeysEach; ++k) {
        QCOMPARE(ReadSetting("qiv", "system", QString("p%1k%2").arg(p).arg(k)),
                 QString("v%1.%2").arg(p).arg(k));
      }
    }
  }

 private:
  std::unique_ptr<test::TestEnv> env_;
};

// Runs the tests without a GUI application, so no display is needed. The moc file is included
// after the class because Q_OBJECT stands in a .cpp file.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
