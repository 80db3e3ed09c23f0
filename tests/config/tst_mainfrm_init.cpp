// The main window's ways into the initialisation, on a real data folder.
#include <QDialog>
#include <QFile>
#include <QTest>

#include "app/Mainfrm.h"
#include "config/Init.h"
#include "gui/ui/Modal.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Widgets.h"

using namespace qiv;
using test::ScriptedPrompter;
using Kind = ScriptedPrompter::Kind;

class TestMainfrmInit : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TestEnv> env_;
  // One entry per modal dialog, "objectName|T1", added by the hook from init() at the moment the
  // dialog would open.
  QStringList opened_;

  // The summary of the one-line fixture below: one address.
  const QString kSummaryOne = QStringLiteral(
      "初始化完成：用户组 0 个（用户 0 人），邮件地址 1 个，地址分段 0 个，时间分段 0 个；"
      "跳过 0 行。");

  // The summary as the main window shows it: the file read, and with the log
  // still empty, how to go on.
  QString shown(const QString& summary) const {
    return summary + "\n配置文件：" + env_->configFilePath() +
           "\n下一步：按“计费”，在计费窗口中用“导入日志…”导入 Squid 访问日志。";
  }

  // What the example configuration loads, read from the tables it filled.
  InitCounts exampleCounts() {
    Database db = Database::open(env_->databasePath());
    // An aggregate yields one row even on an empty table, so 0 means no rows and -1 that the query
    // gave no result row.
    const auto n = [&](const char* sql) {
      Statement st = db.prepare(sql);
      return st.step() ? int(st.int64(0)) : -1;
    };
    InitCounts c;
    // The table holds a row per member, hence DISTINCT: g=a,b counts as 1 group and 2 members. The
    // column name is an SQL keyword and needs its quotes.
    c.groups = n("SELECT count(DISTINCT \"group\") FROM groups");
    c.members = n("SELECT count(*) FROM groups");
    c.addresses = n("SELECT count(*) FROM emails");
    c.ranges = n("SELECT count(*) FROM IPZone");
    c.zones = n("SELECT count(*) FROM timezone");
    return c;
  }

  qint64 emailRows() {
    Database db = Database::open(env_->databasePath());
    Statement st = db.prepare("SELECT count(*) FROM emails");
    return st.step() ? st.int64(0) : -1;
  }

 private slots:
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    opened_.clear();
    // The windows behind FeeCount and option are not under test here.
    ui::setModalHook([this](QDialog& d) {
      // With the title as it stands when the window opens.
      opened_ << d.objectName() + "|" + ReadSetting("qiv", "system", "T1");
      return int(QDialog::Rejected);
    });
  }

  void cleanup() {
    // The hook captures this and reads settings, so it is removed before the folder goes.
    ui::setModalHook(nullptr);
    env_.reset();
  }

  void resetYesWithoutTitleWarnsAgain() {
    test::TestEnv::writeCp936(env_->configFilePath(),
                              "[system]\r\ntitle=账单\r\n[email]\r\nli=li@example.com\r\n");
    ScriptedPrompter p;
    Mainfrm w;
    w.Load();
    p.clear();
    p.answerYes();
    test::child<QPushButton>(w, "Reset")->click();
    QCOMPARE(p.texts(), QStringList({"真的要初始化吗？", shown(kSummaryOne), "请尽快做初始化"}));
    QCOMPARE(p.entries()[0].caption, QString("请选择"));
    QCOMPARE(p.entries()[1].caption, QString("初始化"));
    QCOMPARE(p.entries()[2].kind, Kind::Message);
    QCOMPARE(p.entries()[2].caption, QString("警告"));
    QCOMPARE(test::child<QLabel>(w, "Label1")->text(), QString());
    QCOMPARE(emailRows(), 1);
    QCOMPARE(ReadSetting("qiv", "system", "title"), QString("账单"));
  }

  void resetYesShowsTheNewTitle() {
    QFile::copy(QStringLiteral(QIV_EXAMPLE_INI), env_->configFilePath());
    ScriptedPrompter p;
    Mainfrm w;
    w.Load();
    p.clear();
    p.answerYes();
    test::child<QPushButton>(w, "Reset")->click();
    QCOMPARE(p.texts(), QStringList({"真的要初始化吗？", shown(initSummary(exampleCounts()))}));
    QCOMPARE(test::child<QLabel>(w, "Label1")->text(), QString("网络中心上网计费系统"));
  }

  // Once the log holds rows, the summary names the file and nothing more.
  void summaryWithALogNamesOnlyTheFile() {
    QFile::copy(QStringLiteral(QIV_EXAMPLE_INI), env_->configFilePath());
    {
      Database db = Database::open(env_->databasePath());
      db.exec(
          "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime,"
          " bytessent, bytesrecvd) VALUES ('2024-03-01', '12:00:00', 'li', '10.0.0.1', 1, 1, 1)");
    }
    ScriptedPrompter p;
    Mainfrm w;
    w.Load();
    p.clear();
    p.answerYes();
    test::child<QPushButton>(w, "Reset")->click();
    QCOMPARE(p.texts(),
             QStringList({"真的要初始化吗？",
                          initSummary(exampleCounts()) + "\n配置文件：" + env_->configFilePath()}));
  }

  // The line messages of the run first, then its one summary; a run that
  // stops says so and gives no summary.
  void summaryAfterTheLineMessages() {
    test::TestEnv::writeCp936(env_->configFilePath(),
                              "[system]\r\nT1=计费\r\n没有等号\r\n[groups]\r\ng=a,b\r\n"
                              "[misc]\r\nx=y\r\n[email]\r\na=a@example.com\r\n");
    ScriptedPrompter p;
    Mainfrm w;
    w.Load();
    p.clear();
    p.answerYes();
    test::child<QPushButton>(w, "Reset")->click();
    QCOMPARE(p.texts(),
             QStringList({"真的要初始化吗？", "第3行未包含等于号", "不可识别的段名！ misc",
                          shown("初始化完成：用户组 1 个（用户 2 人），邮件地址 1 个，"
                                "地址分段 0 个，时间分段 0 个；跳过 2 行。")}));
    QCOMPARE(p.entries().last().caption, QString("初始化"));
    QCOMPARE(p.entries().last().icon, Prompter::Icon::Information);

    test::TestEnv::writeCp936(env_->configFilePath(), "[cheap]\r\nip=1.1.1.1,x,0,0\r\n");
    p.clear();
    p.answerYes();
    test::child<QPushButton>(w, "Reset")->click();
    QCOMPARE(p.texts(), QStringList({"真的要初始化吗？", "第2行的数值非法：“x”，配置未更改"}));
    QCOMPARE(test::child<QLabel>(w, "Label1")->text(), QString("计费"));
  }

  void initialiseFirstThenOpen_data() {
    QTest::addColumn<QString>("button");
    // The row's value is the object name of the button to click.
    QTest::newRow("FeeCount") << "FeeCount";
    QTest::newRow("option") << "option";
  }

  void initialiseFirstThenOpen() {
    QFETCH(QString, button);
    QFile::copy(QStringLiteral(QIV_EXAMPLE_INI), env_->configFilePath());
    ScriptedPrompter p;
    Mainfrm w;
    w.Load();
    p.clear();
    p.answerYes();
    w.findChild<QPushButton*>(button)->click();
    QCOMPARE(p.texts(),
             QStringList({"您尚未做过初始化操作,要现在开始吗？初始化将清除您做过的所有设置。",
                          shown(initSummary(exampleCounts()))}));
    QCOMPARE(p.entries()[0].caption, QString("请选择"));
    QVERIFY(p.drained());
    // The initialisation ran, but this path does not read the title again.
    QCOMPARE(ReadSetting("qiv", "system", "T1"), QString("网络中心上网计费系统"));
    QVERIFY(emailRows() > 0);
    QCOMPARE(test::child<QLabel>(w, "Label1")->text(), QString());
    // A window opened afterwards saw the initialised system.
    for (const QString& o : opened_) QVERIFY2(o.endsWith("|网络中心上网计费系统"), qPrintable(o));
  }
};

QTEST_MAIN(TestMainfrmInit)
#include "tst_mainfrm_init.moc"
