/*
 * Runs the qivctl program, and in one test qivbill, as a child process and checks its exit status,
 * both output streams and what it leaves on disk. init() gives each data row a fresh TestEnv and
 * cleanup() drops it. The child and the test process share its folders, so ReadSetting and
 * Database::open see what a command wrote, and WriteSetting or raw bytes can prepare what a
 * command will meet. The statuses expected here are 0 for success, 1 for a command that fails and
 * 2 for wrong usage.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "store/Database.h"
#include "store/Settings.h"
#include "tests/support/ProcessRun.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

using Run = test::ProcessResult;

Run qivctl(const QStringList& args) { return test::runProcess(QIVCTL_PATH, args); }

// A data folder with its database, as qivctl makes it.
bool prepare() { return qivctl({"output"}).status == 0; }

}  // namespace

class TestQivctl : public QObject {
  Q_OBJECT

 private slots:
  void init() { env_ = std::make_unique<test::TestEnv>(); }
  void cleanup() { env_.reset(); }

  void helpAndVersion() {
    const Run help = qivctl({"--help"});
    QCOMPARE(help.status, 0);
    QVERIFY(help.out.contains("setting get SECTION KEY [DEFAULT]"));
    QVERIFY(help.out.contains("--data-dir DIR"));
    // The second name is what the program prints about itself, which for QIV_PATH is qivbill.
    for (const auto& [program, name] : {std::pair{QStringLiteral(QIVCTL_PATH), "qivctl"},
                                        std::pair{QStringLiteral(QIV_PATH), "qivbill"}}) {
      const Run version = test::runProcess(program, {"--version"});
      QCOMPARE(version.status, 0);
      // The adjacent literals join into one, so the output must be exactly the name, a blank, the
      // version and a line end.
      QCOMPARE(version.out, QString::fromLatin1(name) + QStringLiteral(" " QIV_VERSION "\n"));
      QCOMPARE(version.err, QString());
    }
    const Run qivHelp = test::runProcess(QIV_PATH, {"--help"});
    QCOMPARE(qivHelp.status, 0);
    QVERIFY(qivHelp.out.startsWith("usage: qivbill "));
    QCOMPARE(test::runProcess(QIV_PATH, {"--bogus"}).status, 2);
    // Checked last, so it covers all the runs above, the one with the unknown option included.
    QVERIFY(!QFile::exists(env_->root() + "/data/qiv/qiv.db"));
  }

  // Every command listed by --help answers COMMAND --help with its usage and
  // touches no data folder doing it.
  void everyCommandHasHelp() {
    const QStringList lines = qivctl({"--help"}).out.split('\n');
    // Needs a line that is exactly this word; indexOf gives -1 if the heading is ever reworded,
    // and the next check stops the test.
    const qsizetype from = lines.indexOf("commands:");
    QVERIFY(from >= 0);
    QStringList names;
    // The list of commands ends at the first empty line.
    for (qsizetype i = from + 1; i < lines.size() && !lines[i].isEmpty(); ++i) {
      // A command is indented by two blanks, and a line with a third blank continues the one
      // before. From "  setting get SECTION KEY" the first word, setting, is taken. A command with
      // several lines is simply tried again for each.
      if (lines[i].startsWith("  ") && lines[i][2] != ' ')
        names << lines[i].mid(2).section(' ', 0, 0);
    }
    // Guards against a listing that is read wrongly: with no names found the loop below would pass
    // without testing anything.
    QVERIFY(names.contains("setting") && names.contains("report"));
    for (const QString& name : names) {
      for (const char* help : {"--help", "-h"}) {
        const Run r = qivctl({name, help});
        QVERIFY2(r.status == 0, qPrintable(name));
        QVERIFY2(r.out.startsWith("usage: qivctl " + name), qPrintable(r.out));
        QVERIFY2(r.out.contains("--help"), qPrintable(r.out));
        QCOMPARE(r.err, QString());
      }
    }
    QVERIFY(!QFile::exists(env_->root() + "/data/qiv"));
  }

  // A value glued with "=" or given as the next argument is the same value;
  // an option a command does not know, or one left without its value, is
  // named in the error.
  void optionForms() {
    // Makes the database first, so that the reports below have one to read.
    QCOMPARE(qivctl({"init"}).status, 0);
    const Run next = qivctl({"report", "--encoding", "gb18030", "--sort", "Name"});
    QCOMPARE(next.status, 0);
    QVERIFY(!next.outBytes.isEmpty());
    const Run glued = qivctl({"report", "--encoding=gb18030", "--sort=Name"});
    QCOMPARE(glued.status, 0);
    // The raw bytes are compared because the encoding is one of the options under test.
    QCOMPARE(glued.outBytes, next.outBytes);
    // Shows that the options have an effect. If both forms were ignored, the two reports above
    // would be equal as well.
    QVERIFY(glued.outBytes != qivctl({"report"}).outBytes);

    // The quotes are part of the text looked for. An unknown option is named without its dashes; a
    // known one that lacks its value, or is given one it does not take, is named with them.
    const struct {
      QStringList args;
      const char* named;
    } cases[] = {
        {{"report", "--bogus"}, "'bogus'"},
        {{"report", "--sort"}, "'--sort'"},
        {{"import-squid", "--utc=yes", "x.log"}, "'--utc'"},
        {{"--bogus", "report"}, "'bogus'"},
        {{"--data-dir"}, "'--data-dir'"},
    };
    for (const auto& c : cases) {
      const Run r = qivctl(c.args);
      QVERIFY2(r.status == 2, qPrintable(c.args.join(' ')));
      QVERIFY2(r.err.contains(c.named) && r.err.contains("usage: qivctl"), qPrintable(r.err));
      QCOMPARE(r.out, QString());
    }
  }

  // --data-dir and --config-dir point one run at other folders; the user's
  // folders are not touched.
  void otherFolders() {
    QTemporaryDir other;
    // Neither folder exists yet, and nor do their parents var and etc, so init has to make the
    // whole path. One option is given with a blank and the other with "=".
    const QString data = other.path() + "/var/qiv", config = other.path() + "/etc/qiv";
    QCOMPARE(qivctl({"--data-dir", data, "--config-dir=" + config, "init"}).status, 0);
    QVERIFY(QFile::exists(data + "/qiv.db"));
    QVERIFY(QFile::exists(data + "/default.ini"));
    QVERIFY(QFile::exists(config + "/settings.ini"));
    QVERIFY(!QFile::exists(env_->root() + "/data/qiv"));
    QVERIFY(!QFile::exists(env_->root() + "/config/qiv"));

    // Arguments after the setting's verb may start with "-".
    QCOMPARE(qivctl({"--config-dir", config, "setting", "set", "system", "T1", "-x"}).status, 0);
    // Stored as T1 and asked for as t1: the case of a key does not matter.
    QCOMPARE(qivctl({"--config-dir", config, "setting", "get", "system", "t1"}).out,
             QString("-x\n"));
    // Without --config-dir the run reads the user's own settings, where T1 was never set, so the
    // default comes back.
    QCOMPARE(qivctl({"setting", "get", "system", "t1", "none"}).out, QString("none\n"));
    QCOMPARE(qivctl({"--data-dir=" + data, "output"}).status, 0);
  }

  void settingCommands() {
    QCOMPARE(qivctl({"setting", "set", "System", "T1", "计费系统"}).status, 0);
    // An empty value is a value: the key is kept and shows up in the list below as MailHost= with
    // nothing after it.
    QCOMPARE(qivctl({"setting", "set", "system", "MailHost", ""}).status, 0);
    QCOMPARE(ReadSetting("qiv", "system", "t1"), QString("计费系统"));

    const Run get = qivctl({"setting", "get", "SYSTEM", "t1"});
    QCOMPARE(get.status, 0);
    QCOMPARE(get.out, QString("计费系统\n"));
    QCOMPARE(qivctl({"setting", "get", "startup", "Date", "default"}).out, QString("default\n"));

    const Run list = qivctl({"setting", "list", "system"});
    QCOMPARE(list.status, 0);
    // The list shows the keys as they were spelled when set, T1 before MailHost.
    QCOMPARE(list.out, QString("T1=计费系统\nMailHost=\n"));

    QCOMPARE(qivctl({"setting", "remove", "system"}).status, 0);
    const Run empty = qivctl({"setting", "list", "system"});
    // A section without entries is reported by the status alone.
    QCOMPARE(empty.status, 1);
    QCOMPARE(empty.out, QString());
  }

  // A log store URI that would keep a password in the settings file is
  // refused, and the message never repeats the password.
  void logStoreSettingIsChecked_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("password in the authority") << "postgresql://billing:secret@/qivlog" << false;
    QTest::newRow("password as a parameter")
        << "postgres://billing@db.example/qivlog?password=secret" << false;
    QTest::newRow("not a store") << "mysql://billing@/qivlog" << false;
    QTest::newRow("user only") << "postgresql://billing@/qivlog" << true;
    QTest::newRow("sqlite") << "sqlite" << true;
    QTest::newRow("empty") << "" << true;
  }
  void logStoreSettingIsChecked() {
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    // A value to fall back on: after a refusal it must still be there, which shows that nothing
    // was written.
    WriteSetting("qiv", "system", "LogStore", "before");
    // Section and key are spelled in another case than above, so the check of the value may not
    // depend on the spelling.
    const Run r = qivctl({"setting", "set", "System", "logstore", value});
    QCOMPARE(r.status, accepted ? 0 : 1);
    QCOMPARE(ReadSetting("qiv", "system", "LogStore"), accepted ? value : QString("before"));
    QCOMPARE(r.err.isEmpty(), accepted);
    QVERIFY2(!r.err.contains("secret"), qPrintable(r.err));
    // The file is read as raw bytes, since ReadSetting would show one key and miss a password kept
    // anywhere else in it.
    QFile file(settingsFor("qiv").filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("secret"));
  }

  // Unknown commands and wrong arguments print a usage line and exit with 2.
  void usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("unknown verb") << QStringList{"setting", "erase", "system"};
    // The value is missing altogether. An empty value given as an argument is accepted, as
    // settingCommands shows.
    QTest::newRow("too few") << QStringList{"setting", "set", "system", "T1"};
    QTest::newRow("too many") << QStringList{"setting", "list", "system", "extra"};
  }
  void usageErrors() {
    QFETCH(QStringList, args);
    const Run r = qivctl(args);
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains("usage: qivctl"), qPrintable(r.err));
    QCOMPARE(r.out, QString());
  }

  // An error that ends a command prints one line on standard error, nothing
  // on standard output, and its exit status; whether the command or main's
  // edge catches it.
  void errorsEndTheCommand_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("status");
    // %1 stands for the settings file and %2, in the arguments, for the root folder. The test
    // fills them in, because the folders of a row do not exist while the rows are being made.
    const QString broken = "错误: 设置文件 %1 第1行无法识别\n";
    for (const QStringList& args :
         {QStringList{"report"}, QStringList{"report", "--each", "li"}, QStringList{"mail"},
          QStringList{"mail", "--dry-run"}, QStringList{"traffic", "--csv", "%2"}}) {
      QTest::newRow(qPrintable("broken settings: " + args.join(' ')))
          << "broken settings" << args << broken << 1;
    }
    const QString column = "错误: Error:1 no such column: nosuch\n";
    QTest::newRow("report, bad filter")
        << "" << QStringList{"report", "--filter", "nosuch > 1"} << column << 1;
    QTest::newRow("mail, bad filter")
        << "" << QStringList{"mail", "--filter", "nosuch > 1"} << column << 1;
    QTest::newRow("mail, unusable mail host")
        << "bad host" << QStringList{"mail"}
        << "错误: 邮件主机设置“bad host”含有空白或引号，不能使用\n"
        << 1;
    QTest::newRow("report --each, no such member")
        << "" << QStringList{"report", "--each", "nobody"} << "错误: output 中没有用户 nobody\n"
        << 1;
  }

  void errorsEndTheCommand() {
    QFETCH(QString, setup);
    QFETCH(QStringList, args);
    QFETCH(QString, err);
    QFETCH(int, status);
    {
      // The database is made before the settings are spoiled, so the run under test is the first
      // one to meet them.
      QVERIFY(prepare());
      Database db = Database::open(env_->databasePath());
      // The row gives report --each li a member to find, while nobody stays unknown. The block
      // closes the connection before the program starts.
      db.exec("INSERT INTO output (Name, TotalFee) VALUES ('li', 1.5)");
    }
    const QString settings = settingsFor("qiv").filePath();
    if (setup == "broken settings") {
      test::TestEnv::writeBytes(settings, "garbage without a section\n");
    } else if (setup == "bad host") {
      WriteSetting("qiv", "system", "MailHost", "bad host");
    }
    for (QString& a : args) a.replace("%2", env_->root());
    const Run r = qivctl(args);
    // QCOMPARE leaves the test at the first mismatch, so comparing the message before the status
    // makes a failure show what the program said. In rows without %1 arg() leaves the text as it
    // is.
    QCOMPARE(r.err, err.arg(settings));
    QCOMPARE(r.out, QString());
    QCOMPARE(r.status, status);
  }

  void brokenSettingsFileIsAnError() {
    // The single line belongs to no section, so the file cannot be read. A command that wants to
    // write to it must fail as well, and name the file.
    test::TestEnv::writeBytes(settingsFor("qiv").filePath(), "garbage without a section\n");
    const Run r = qivctl({"setting", "set", "system", "T1", "x"});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(settingsFor("qiv").filePath()), qPrintable(r.err));
  }

 private:
  std::unique_ptr<test::TestEnv> env_;
};

QTEST_GUILESS_MAIN(TestQivctl)
#include "tst_qivctl.moc"
