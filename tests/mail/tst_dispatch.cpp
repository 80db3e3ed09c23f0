#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "mail/CommandLine.h"
#include "mail/MailDispatch.h"
#include "store/Codepage.h"
#include "store/Database.h"
#include "store/OwnSettings.h"
#include "store/Paths.h"
#include "store/Recordset.h"
#include "store/Settings.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

// QVERIFY returns from this helper only, so a failure here is recorded but the calling function
// still runs on. The owner's execute bit is added to the permissions the file already has, because
// the lookup on PATH passes over a file that cannot be executed.
void makeExecutable(const QString& path) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("#!/bin/sh\nexit 0\n");
  f.close();
  QVERIFY(f.setPermissions(f.permissions() | QFile::ExeOwner));
}

}  // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so each starts
// with a new environment, database connection and sender folder.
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
  // PATH is put back first, and the connection is dropped before the environment its path came
  // from. This also undoes the changes a test made to PATH, even if that test returned early at a
  // failed check.
  void cleanup() {
    qputenv("PATH", oldPath_);
    db_.reset();
    env_.reset();
  }

  void splitCommandLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("args");
    // Quotes in the middle of a word join it without ending it, so -S\"Fee Form\" is one argument,
    // -SFee Form. The < has no special meaning to the splitter: <temp.txt stays an ordinary
    // argument.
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
    // The line holds two backslashes and then a quote: the pair gives one backslash and the quote
    // still closes the argument, so b is an argument of its own. With an odd count, as in the row
    // above, the quote is a character of the argument.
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

  // Rows without an address keep their place in the list, so the runs match the report by index:
  // four names give four runs, with nomail at index 1 as Skipped. For the name that has two
  // addresses, the one inserted first is used.
  void commandLinesInReportOrder() {
    WriteSetting("qiv", "system", "MailHost", "mx.example:2525");
    addOutput({"Alice", "nomail", "o'brien", "dup"});
    addEmails({{"alice", "lower@x"},  // names compare exactly
               {"Alice", "alice@x"},
               {"o'brien", "ob@x"},
               {"dup", "first@x"},
               {"dup", "second@x"}});
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    const QList<MailRun> runs = dispatch("bill", report);
    QVERIFY(report.allFetched());

    // The command line shows the quotes around values with blanks, while the argument list further
    // down holds the same values without them.
    const QString prefix =
        "postmail -S\"Fee Form\" -fbilling@localhost -F\"qiv 计费系统\" -H mx.example:2525 ";
    QCOMPARE(runs.size(), 4);
    QCOMPARE(runs[1].name, QString("nomail"));
    QCOMPARE(runs[1].result, MailRun::Result::Skipped);
    const QString file = plan_.files.value(0);
    QCOMPARE(plan_.files.size(), 1);  // one text, one file
    QCOMPARE(runs[0].commandLine, prefix + "alice@x <" + file);
    QCOMPARE(runs[2].commandLine, prefix + "ob@x <" + file);
    QCOMPARE(runs[3].commandLine, prefix + "first@x <" + file);
    const QStringList common{"-SFee Form", "-fbilling@localhost", "-Fqiv 计费系统", "-H",
                             "mx.example:2525"};
    QCOMPARE(runs[0].arguments, common + QStringList({"alice@x", "<" + file}));
    QCOMPARE(runs[2].arguments, common + QStringList({"ob@x", "<" + file}));
    QCOMPARE(runs[3].arguments, common + QStringList({"first@x", "<" + file}));
    QCOMPARE(plan_.program, bin_->filePath("postmail"));
  }

  // With no host the line reads \"-H  u@x\". Since two blanks give no empty argument, the split
  // puts u@x right behind -H; mid(3) skips the -S, -f and -F arguments to show this.
  void absentMailHostLeavesTwoBlanks() {
    addOutput({"u"});
    addEmails({{"u", "u@x"}});
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    const QList<MailRun> runs = dispatch("bill", report);
    QCOMPARE(runs.size(), 1);
    QVERIFY(runs[0].commandLine.endsWith(" -H  u@x <" + runs[0].messageFile));
    // Split as the platform would, the address then follows -H directly.
    QCOMPARE(runs[0].arguments.mid(3), QStringList({"-H", "u@x", "<" + runs[0].messageFile}));
  }

  void messageFileHoldsEditedTextInCp936() {
    addOutput({"u"});
    addEmails({{"u", "u@x"}});
    const QString edited = "账单\r\n1     组  u     费用已改\r\nTotal";
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    const QString first = dispatch(edited, report).value(0).messageFile;
    // The dispatch's own file in the state folder, private, with the text
    // and one line break in code page 936.
    QCOMPARE(QFileInfo(first).absolutePath(), env_->stateDir());
    struct stat st {};
    // lstat does not follow a link, so a link in place of the message file would fail the check
    // for a regular file.
    QCOMPARE(::lstat(QFile::encodeName(first).constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_mode & 0777, 0600u);
    QFile f(first);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QCOMPARE(bytes, *toCp936(edited + "\r\n"));
    QVERIFY(bytes.startsWith("\xd5\xcb\xb5\xa5"));  // 账单 in code page 936

    // A second press mails the same text again, from a file of its own:
    // nothing it writes reaches the first dispatch's file.
    DispatchPlan firstPlan = plan_;
    // dispatch() overwrites plan_, so the first plan was copied beforehand to allow its files to
    // be removed on their own. The same recordset is used twice; prepare() must take it from its
    // first row again, or there would be no run and no second file to find.
    const QString second = dispatch("another text", report).value(0).messageFile;
    QVERIFY(second != first);
    QVERIFY(f.seek(0));
    QCOMPARE(f.readAll(), *toCp936(edited + "\r\n"));
    firstPlan.removeFiles();
    QVERIFY(!QFile::exists(first));
    QVERIFY(QFile::exists(second));
  }

  // The runs follow the recordset as it is handed over, with filter and sort applied: from a, b
  // and c, dropping b and sorting downwards leaves c@x, then a@x.
  void filterDecidesRecipients() {
    addOutput({"a", "b", "c"});
    addEmails({{"a", "a@x"}, {"b", "b@x"}, {"c", "c@x"}});
    Recordset all(*db_, "Output", RecordsetType::Dynaset);
    Recordset some = all.withFilter("Name <> 'b'").withSort("Name desc");
    const QList<MailRun> runs = dispatch("bill", some);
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
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    const QList<MailRun> runs = dispatch("bill", report);
    QCOMPARE(runs.size(), 7);
    // The indices rely on the runs keeping the order of insertion: 0 to 5 are the unusable
    // addresses and 6 is the good one. Each of the six needs a reason and an empty argument list.
    for (int i = 0; i < 6; ++i) {
      QVERIFY2(runs[i].result != MailRun::Result::Pending && !runs[i].reason.isEmpty() &&
                   runs[i].arguments.isEmpty(),
               qPrintable(runs[i].name));
    }
    // No address at all is skipped; one that would change the arguments fails.
    QCOMPARE(runs[4].result, MailRun::Result::Skipped);
    QCOMPARE(runs[5].result, MailRun::Result::Skipped);
    QCOMPARE(runs[0].result, MailRun::Result::Failed);
    QCOMPARE(runs[6].result, MailRun::Result::Pending);
    // Index 5 follows from the five arguments before the address: -S, -f, -F, -H and mx.
    QCOMPARE(runs[6].arguments.at(5), QString("ok@x"));
  }

  void blanksAroundTheHostAndTheAddressOnlySeparate() {
    // "MailHost= mx" or "name=addr " in the configuration: the split drops them.
    WriteSetting("qiv", "system", "MailHost", " mx ");
    addOutput({"u"});
    addEmails({{"u", "\tu@x "}});
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    const QList<MailRun> runs = dispatch("bill", report);
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].result, MailRun::Result::Pending);
    QCOMPARE(runs[0].arguments.mid(3), QStringList({"-H", "mx", "u@x", "<" + runs[0].messageFile}));
  }

  // Split at its blank, this host would add a second -f argument to every run. The whole dispatch
  // is therefore refused, unlike a bad address, which fails only its own run, and no message file
  // is left behind.
  void unusableMailHostStartsNothing() {
    WriteSetting("qiv", "system", "MailHost", "mx -fceo@corp");
    addOutput({"u"});
    addEmails({{"u", "u@x"}});
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    QVERIFY_THROWS_EXCEPTION(DispatchError, dispatch("bill", report));
    QCOMPARE(stateFiles(), QStringList());
  }

  // Settings that change the command line, and values that could change
  // what it does.
  void settingsShapeTheCommandLine() {
    WriteSetting("qiv", "system", "MailHost", "smtps://mx.example");
    WriteSetting("qiv", "system", "MailFrom", "bills@corp.example");
    WriteSetting("qiv", "system", "MailFromName", "网络 \"中心\" \\");
    WriteSetting("qiv", "system", "MailSubject", "Bill \"%SDATE%\" %EDATE%");
    WriteSetting("qiv", "system", "MailTls", "required");
    WriteSetting("qiv", "system", "MailCaFile", "/etc/my ca.pem");
    WriteSetting("qiv", "system", "MailUser", "billing");
    WriteSetting("qiv", "system", "MailTimeout", "20");
    WriteSetting("qiv", "startup", "date", "2024-03-01");
    WriteSetting("qiv", "end", "date", "2024-03-31");
    // Long enough that no temporary file name holds it by chance.
    qputenv("QIV_MAIL_PASSWORD", "pass-9f3Kq-secret");
    addOutput({"u"});
    addEmails({{"u", "u@x"}});
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    const QList<MailRun> runs = dispatch("bill", report);
    // Unset before the first check, because a failing QCOMPARE returns at once and would leave the
    // variable set for the tests that follow.
    qunsetenv("QIV_MAIL_PASSWORD");
    // The optional settings come between the sender's name and -H, each as a switch followed by
    // its value. Quotes, blanks and a trailing backslash in a value must survive the quoting and
    // splitting without breaking it into several arguments.
    QCOMPARE(runs[0].arguments,
             QStringList({"-SBill \"2024-03-01\" 2024-03-31", "-fbills@corp.example",
                          "-F网络 \"中心\" \\", "-T", "required", "-C", "/etc/my ca.pem", "-U",
                          "billing", "-t", "20", "-H", "smtps://mx.example", "u@x",
                          "<" + runs[0].messageFile}));
    QVERIFY(!runs[0].commandLine.contains("pass-9f3Kq-secret"));
    QCOMPARE(plan_.password, QString("pass-9f3Kq-secret"));

    const QList<QPair<const char*, const char*>> bad{{"MailParallel", "0"},
                                                     {"MailParallel", "four"},
                                                     {"MailTls", "maybe"},
                                                     {"BillMode", "some"},
                                                     {"MailFrom", "a@x -Hevil"}};
    for (const auto& [key, value] : bad) {
      WriteSetting("qiv", "system", key, value);
      try {
        dispatch("bill", report);
        QFAIL(key);
      } catch (const DispatchError& e) {
        // The message has to name the offending value, which also shows that this setting and not
        // another one caused the error.
        QVERIFY2(e.message().contains(value), qPrintable(e.message()));
      }
      // Clears the whole section so that each bad value is tried alone. Otherwise
      // MailParallel=four would still be there when MailTls=maybe is tried, and the error could be
      // about the wrong one.
      RemoveSection("qiv", "system");
    }
  }

  void missingSenderOrUnwritableFileFails() {
    addOutput({"u"});
    addEmails({{"u", "u@x"}});
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    qputenv("PATH", "/nonexistent");
    QVERIFY_THROWS_EXCEPTION(DispatchError, dispatch("bill", report));
    qputenv("PATH", bin_->path().toLocal8Bit());
    // A state folder that cannot be made (a file is in its place).
    test::TestEnv::writeBytes(env_->root() + "/notafolder", "x");
    // A plain file where the folder should be makes its creation fail for root as well, which
    // permission bits would not do.
    paths::setStateDir(env_->root() + "/notafolder");
    QVERIFY_THROWS_EXCEPTION(DispatchError, dispatch("bill", report));
    paths::setStateDir({});
    QCOMPARE(stateFiles(), QStringList());
  }

  // A record of sent bills or a mail log that could not be written stops
  // the dispatch before anything is sent, naming the file.
  void unwritableStateStopsTheDispatch_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("planted");
    QTest::newRow("record is a link") << "sent-bills"
                                      << "link";
    QTest::newRow("log is a link") << "mail.log"
                                   << "link";
    QTest::newRow("dangling link") << "sent-bills"
                                   << "dangling";
    QTest::newRow("log is a folder") << "mail.log"
                                     << "folder";
    QTest::newRow("record is read-only") << "sent-bills"
                                         << "read-only";
  }
  void unwritableStateStopsTheDispatch() {
    QFETCH(QString, file);
    QFETCH(QString, planted);
    // Root is not held back by permission bits, so the read-only row could not fail as expected.
    if (planted == "read-only" && ::geteuid() == 0) QSKIP("root may write any file");
    addOutput({"u"});
    addEmails({{"u", "u@x"}});
    Recordset report(*db_, "Output", RecordsetType::Dynaset);
    const QString path = env_->stateDir() + "/" + file;
    // The link points to this file outside the state folder. Its content is compared at the end to
    // show that nothing was written through the link.
    const QString victim = env_->root() + "/victim";
    test::TestEnv::writeBytes(victim, "keep");
    if (planted == "link") QVERIFY(QFile::link(victim, path));
    if (planted == "dangling") QVERIFY(QFile::link(env_->root() + "/nothing", path));
    if (planted == "folder") QVERIFY(QDir().mkdir(path));
    if (planted == "read-only") {
      test::TestEnv::writeBytes(path, "");
      QFile::setPermissions(path, QFile::ReadOwner);
    }
    try {
      dispatch("bill", report);
      QFAIL("the dispatch went ahead");
    } catch (const DispatchError& e) {
      QVERIFY2(e.message().contains(path), qPrintable(e.message()));
    }
    // No message file may remain after the refusal. The next check shows that the dangling link
    // was not followed to create its target.
    QCOMPARE(QDir(env_->stateDir()).entryList({"bill-*"}, QDir::Files), QStringList());
    QVERIFY(!QFile::exists(env_->root() + "/nothing"));
    QFile f(victim);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep"));
  }

  // Every key of the mail settings dialog but the configuration file's
  // MailHost is one the initialisation keeps.
  void dialogKeysOutliveTheInitialisation() {
    // Going through keys() rather than a list written here means that a key added there but not to
    // ownSystemKeys() fails this test by name.
    for (const QString& key : MailSettings::keys()) {
      if (key == QLatin1String("MailHost")) continue;
      QVERIFY2(ownSystemKeys().contains(key), qPrintable(key));
    }
  }

  void senderBesideTheExecutableComesFirst() {
    QTemporaryDir beside;
    makeExecutable(beside.filePath("postmail"));
    QCOMPARE(MailDispatch::findPostmail(beside.path()), beside.filePath("postmail"));
    QTemporaryDir empty;
    QCOMPARE(MailDispatch::findPostmail(empty.path()), bin_->filePath("postmail"));
  }

 private:
  // The dispatch object is gone when this returns, so the tests depend on the plan and its message
  // files outliving it. If prepare() throws, plan_ keeps what an earlier dispatch left in it.
  QList<MailRun> dispatch(const QString& text, Recordset& report) {
    MailDispatch d(env_->databasePath());
    plan_ = d.prepare(text, report);
    return plan_.runs;
  }
  // Hidden files are not listed, and a state folder that does not exist gives an empty list too.
  QStringList stateFiles() const {
    return QDir(env_->stateDir()).entryList(QDir::Files | QDir::NoDotAndDotDot);
  }
  // The order of the names is the order the tests expect in an unsorted report. The one prepared
  // statement is reset before each new binding; parameters count from 1.
  void addOutput(const QStringList& names) {
    Statement st = db_->prepare("INSERT INTO output (Name, TotalFee) VALUES (?, 0)");
    for (const QString& n : names) {
      st.reset();
      st.bindText(1, n);
      st.run();
    }
  }
  // A name may be given more than once, and the order of the rows matters then, as the test with
  // two addresses for one name shows.
  void addEmails(const QList<QPair<QString, QString>>& rows) {
    Statement st = db_->prepare("INSERT INTO emails (name, email) VALUES (?, ?)");
    for (const auto& r : rows) {
      st.reset();
      st.bindText(1, r.first);
      st.bindText(2, r.second);
      st.run();
    }
  }

  // Declared before db_ and therefore destroyed after it, the same order cleanup() keeps.
  std::unique_ptr<test::TestEnv> env_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<QTemporaryDir> work_, bin_;
  // The plan of the last dispatch that succeeded. cleanup() does not clear it, so it is only
  // meaningful after a dispatch in the same test.
  DispatchPlan plan_;
  QByteArray oldPath_;
};

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestDispatch)
#include "tst_dispatch.moc"
