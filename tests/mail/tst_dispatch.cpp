#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "mail/CommandLine.h"
#include "mail/MailDispatch.h"
#include "store/Codepage.h"
#include "store/Database.h"
#include "store/Recordset.h"
#include "store/Settings.h"
#include "tests/mail/RecordingLauncher.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

void makeExecutable(const QString& path) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("#!/bin/sh\nexit 0\n");
  f.close();
  QVERIFY(f.setPermissions(f.permissions() | QFile::ExeOwner));
}

}  // namespace

class TestDispatch : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    db_ = std::make_unique<Database>(Database::open(env_->databasePath()));
    work_ = std::make_unique<QTemporaryDir>();
    // A stand-in sender on PATH, so the dispatch finds a program to name.
    bin_ = std::make_unique<QTemporaryDir>();
    makeExecutable(bin_->filePath("postmail"));
    oldPath_ = qgetenv("PATH");
    qputenv("PATH", bin_->path().toLocal8Bit() + ":" + oldPath_);
  }
  void cleanup() {
    qputenv("PATH", oldPath_);
    db_.reset();
    env_.reset();
  }

  void splitCommandLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("sender line")
        << "postmail -S\"Fee Form\" -fa@b -F\"qiv 计费\" -H mx a@x <temp.txt"
        << QStringList{"postmail", "-SFee Form", "-fa@b", "-Fqiv 计费",
                       "-H",       "mx",         "a@x",   "<temp.txt"};
    QTest::newRow("two blanks give no empty argument")
        << "p -H  a@x" << QStringList{"p", "-H", "a@x"};
    QTest::newRow("tabs and trailing blanks") << "\tp\ta  " << QStringList{"p", "a"};
    QTest::newRow("empty quotes") << "p \"\" x" << QStringList{"p", "", "x"};
    QTest::newRow("doubled quote inside quotes") << "p \"a\"\"b\"" << QStringList{"p", "a\"b"};
    QTest::newRow("escaped quote") << "p a\\\"b" << QStringList{"p", "a\"b"};
    QTest::newRow("even backslashes before quote")
        << "p \"a\\\\\" b" << QStringList{"p", "a\\", "b"};
    QTest::newRow("plain backslashes") << "p c:\\dir\\f" << QStringList{"p", "c:\\dir\\f"};
    QTest::newRow("unclosed quote") << "p \"a b" << QStringList{"p", "a b"};
    QTest::newRow("single quotes are plain") << "p o'brien" << QStringList{"p", "o'brien"};
    QTest::newRow("empty") << "" << QStringList{};
  }
  void splitCommandLine() {
    QFETCH(QString, line);
    QFETCH(QStringList, args);
    QCOMPARE(qiv::splitCommandLine(line), args);
  }

  void commandLinesInReportOrder() {
    WriteSetting("qiv", "system", "MailHost", "mx.example:2525");
    addOutput({"Alice", "nomail", "o'brien", "dup"});
    addEmails({{"alice", "lower@x"},  // names compare exactly
               {"Alice", "alice@x"},
               {"o'brien", "ob@x"},
               {"dup", "first@x"},
               {"dup", "second@x"}});
    test::RecordingLauncher launcher;
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    const QList<MailRun> runs = dispatch(launcher, "bill", report);
    QVERIFY(report.eof());

    const QString prefix =
        "postmail -S\"Fee Form\" -fbilling@localhost -F\"qiv 计费系统\" -H mx.example:2525 ";
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs[0].commandLine, prefix + "alice@x <temp.txt");
    QCOMPARE(runs[1].commandLine, prefix + "ob@x <temp.txt");
    QCOMPARE(runs[2].commandLine, prefix + "first@x <temp.txt");
    QCOMPARE(launcher.starts.size(), 3);
    const QStringList common{"-SFee Form", "-fbilling@localhost", "-Fqiv 计费系统", "-H",
                             "mx.example:2525"};
    QCOMPARE(launcher.starts[0].arguments, common + QStringList({"alice@x", "<temp.txt"}));
    QCOMPARE(launcher.starts[1].arguments, common + QStringList({"ob@x", "<temp.txt"}));
    QCOMPARE(launcher.starts[2].arguments, common + QStringList({"first@x", "<temp.txt"}));
    for (const auto& s : launcher.starts) {
      QCOMPARE(s.program, bin_->filePath("postmail"));
      QCOMPARE(s.workingDirectory, work_->path());
    }
  }

  void absentMailHostLeavesTwoBlanks() {
    addOutput({"u"});
    addEmails({{"u", "u@x"}});
    test::RecordingLauncher launcher;
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    const QList<MailRun> runs = dispatch(launcher, "bill", report);
    QCOMPARE(runs.size(), 1);
    QVERIFY(runs[0].commandLine.endsWith(" -H  u@x <temp.txt"));
    // Split as the platform would, the address then follows -H directly.
    QCOMPARE(launcher.starts[0].arguments.mid(3), QStringList({"-H", "u@x", "<temp.txt"}));
  }

  void messageFileHoldsEditedTextInCp936() {
    addOutput({"u"});
    addEmails({{"u", "u@x"}});
    const QString edited = "账单\r\n1     组  u     费用已改\r\nTotal";
    QFile old(work_->filePath("temp.txt"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older, longer message that must not survive");
    old.close();
    test::RecordingLauncher launcher;
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    dispatch(launcher, edited, report);
    QFile f(work_->filePath("temp.txt"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QCOMPARE(bytes, *toCp936(edited + "\r\n"));
    QVERIFY(bytes.startsWith("\xd5\xcb\xb5\xa5"));  // 账单 in code page 936

    // A second press mails the same text again.
    dispatch(launcher, edited, report);
    QCOMPARE(launcher.starts.size(), 2);
  }

  void filterDecidesRecipients() {
    addOutput({"a", "b", "c"});
    addEmails({{"a", "a@x"}, {"b", "b@x"}, {"c", "c@x"}});
    test::RecordingLauncher launcher;
    Recordset all(*db_, "Output", RecordsetType::Dynaset);
    Recordset some = all.withFilter("Name <> 'b'").withSort("Name desc");
    const QList<MailRun> runs = dispatch(launcher, "bill", some);
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[0].address, QString("c@x"));
    QCOMPARE(runs[1].address, QString("a@x"));
  }

  void addressesThatWouldChangeTheArgumentsAreNotStarted() {
    WriteSetting("qiv", "system", "MailHost", "mx");
    addOutput({"space", "option", "blank, option", "quote", "empty", "blanks", "ok"});
    addEmails({{"space", "a@x -H evil"},
               {"option", "-Hevil"},
               {"blank, option", " -Hevil"},
               {"quote", "a\"@x"},
               {"empty", ""},
               {"blanks", " \t "},
               {"ok", "ok@x"}});
    test::RecordingLauncher launcher;
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    const QList<MailRun> runs = dispatch(launcher, "bill", report);
    QCOMPARE(runs.size(), 7);
    for (int i = 0; i < 6; ++i) {
      QVERIFY2(!runs[i].started && !runs[i].problem.isEmpty(), qPrintable(runs[i].name));
    }
    QVERIFY(runs[6].started);
    QCOMPARE(launcher.starts.size(), 1);
    QCOMPARE(launcher.starts[0].arguments.at(5), QString("ok@x"));
  }

  void blanksAroundTheHostAndTheAddressOnlySeparate() {
    // "MailHost= mx" or "name=addr " in the configuration: the split drops them.
    WriteSetting("qiv", "system", "MailHost", " mx ");
    addOutput({"u"});
    addEmails({{"u", "\tu@x "}});
    test::RecordingLauncher launcher;
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    const QList<MailRun> runs = dispatch(launcher, "bill", report);
    QCOMPARE(runs.size(), 1);
    QVERIFY(runs[0].started);
    QVERIFY(runs[0].commandLine.endsWith(" -H  mx  \tu@x  <temp.txt"));
    QCOMPARE(launcher.starts[0].arguments.mid(3), QStringList({"-H", "mx", "u@x", "<temp.txt"}));
  }

  void unusableMailHostStartsNothing() {
    WriteSetting("qiv", "system", "MailHost", "mx -fceo@corp");
    addOutput({"u"});
    addEmails({{"u", "u@x"}});
    test::RecordingLauncher launcher;
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    QVERIFY_THROWS_EXCEPTION(DispatchError, dispatch(launcher, "bill", report));
    QVERIFY(launcher.starts.isEmpty());
  }

  void missingSenderOrUnwritableFileFails() {
    addOutput({"u"});
    addEmails({{"u", "u@x"}});
    test::RecordingLauncher launcher;
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    qputenv("PATH", "/nonexistent");
    QVERIFY_THROWS_EXCEPTION(DispatchError, dispatch(launcher, "bill", report));
    qputenv("PATH", bin_->path().toLocal8Bit());
    MailDispatch nowhere(launcher, env_->databasePath(), work_->filePath("no/such/dir"));
    QVERIFY_THROWS_EXCEPTION(DispatchError, nowhere.send("bill", report));
    QVERIFY(launcher.starts.isEmpty());
  }

  void senderBesideTheExecutableComesFirst() {
    QTemporaryDir beside;
    makeExecutable(beside.filePath("postmail"));
    QCOMPARE(MailDispatch::findPostmail(beside.path()), beside.filePath("postmail"));
    QTemporaryDir empty;
    QCOMPARE(MailDispatch::findPostmail(empty.path()), bin_->filePath("postmail"));
  }

 private:
  QList<MailRun> dispatch(Launcher& launcher, const QString& text, Recordset& report) {
    MailDispatch d(launcher, env_->databasePath(), work_->path());
    return d.send(text, report);
  }
  void addOutput(const QStringList& names) {
    Statement st = db_->prepare("INSERT INTO output (Name, TotalFee) VALUES (?, 0)");
    for (const QString& n : names) {
      st.reset();
      st.bindText(1, n);
      st.run();
    }
  }
  void addEmails(const QList<QPair<QString, QString>>& rows) {
    Statement st = db_->prepare("INSERT INTO emails (name, email) VALUES (?, ?)");
    for (const auto& r : rows) {
      st.reset();
      st.bindText(1, r.first);
      st.bindText(2, r.second);
      st.run();
    }
  }

  std::unique_ptr<test::TestEnv> env_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<QTemporaryDir> work_, bin_;
  QByteArray oldPath_;
};

QTEST_GUILESS_MAIN(TestDispatch)
#include "tst_dispatch.moc"
