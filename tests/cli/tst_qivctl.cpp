#include <QTest>

#include "store/Settings.h"
#include "tests/support/ProcessRun.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

using Run = test::ProcessResult;

Run qivctl(const QStringList& args) { return test::runProcess(QIVCTL_PATH, args); }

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
    const Run version = qivctl({"--version"});
    QCOMPARE(version.status, 0);
    QVERIFY(version.out.startsWith("qivctl "));
  }

  void settingCommands() {
    QCOMPARE(qivctl({"setting", "set", "System", "T1", "计费系统"}).status, 0);
    QCOMPARE(qivctl({"setting", "set", "system", "MailHost", ""}).status, 0);
    QCOMPARE(ReadSetting("qiv", "system", "t1"), QString("计费系统"));

    const Run get = qivctl({"setting", "get", "SYSTEM", "t1"});
    QCOMPARE(get.status, 0);
    QCOMPARE(get.out, QString("计费系统\n"));
    QCOMPARE(qivctl({"setting", "get", "startup", "Date", "default"}).out, QString("default\n"));

    const Run list = qivctl({"setting", "list", "system"});
    QCOMPARE(list.status, 0);
    QCOMPARE(list.out, QString("T1=计费系统\nMailHost=\n"));

    QCOMPARE(qivctl({"setting", "remove", "system"}).status, 0);
    const Run empty = qivctl({"setting", "list", "system"});
    QCOMPARE(empty.status, 1);
    QCOMPARE(empty.out, QString());
  }

  // Unknown commands and wrong arguments print a usage line and exit with 2.
  void usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("unknown verb") << QStringList{"setting", "erase", "system"};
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

  void brokenSettingsFileIsAnError() {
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
