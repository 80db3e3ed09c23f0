// Initialisation runs on a real database file and real code page 936 files.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include "config/Init.h"
#include "store/Database.h"
#include "store/LockWait.h"
#include "store/Settings.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/ProcessRun.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestEnv.h"

using namespace qiv;
using test::ScriptedPrompter;

namespace {

// Settings calls in the tests pass this application name, so they read and write the same store
// that the initialisation under test uses.
const QString kApp = QStringLiteral("qiv");

// One line per key line of the big fixture; the line numbers matter.
const QStringList kFixture{
    "before=1",                              // 1: no section yet
    "// 测试配置",                           // 2
    "[System]",                              // 3
    "T1=计费系统",                           // 4
    "title=%T1%%n%%sdate%",                  // 5
    "n=\\n",                                 // 6
    "T1 = 带空格",                           // 7: key "T1 ", value " 带空格"
    "/ 坏注释",                              // 8
    "   // 缩进的注释",                      // 9
    "没有等号",                              // 10
    "# a=b",                                 // 11
    "",                                      // 12
    "[groups]",                              // 13
    "教师=li,wang,zhao",                     // 14
    "staff=li,,wang",                        // 15
    "empty=",                                // 16
    "[email]",                               // 17
    "li=li@example.com,alt@example.com",     // 18
    "[Cheap]",                               // 19
    "TimeZone=800,1800,2,1",                 // 20
    "ip=10.0.0.1,1,2,0",                     // 21
    "foo=1",                                 // 22: ignored
    "ipzone=10.0.0.0,10.255.255.255,0,0,0",  // 23
    "receive=1",                             // 24: ignored in cheap
    "[free]",                                // 25
    "timezone=*,*,0,0",                      // 26
    "timezone=2200,2400,3,1",                // 27
    "ip= 10.0.0.2,2.5,3.5,0",                // 28
    "[expensive]",                           // 29
    "receive=3",                             // 30
    "timezone=800,2200,6,1",                 // 31
    "send=5",                                // 32
    "ip=1.2.3.4,1,1,1",                      // 33: ignored in expensive
    "[misc]",                                // 34
    "a=b",                                   // 35
    "[MISC]",                                // 36
    "a=b",                                   // 37
    "[cheap",                                // 38: section "chea"
    "x=y",                                   // 39
    "[a=b]",                                 // 40
    "k=v",                                   // 41
};

}  // namespace

// Qt Test calls the slots init and cleanup around each test function and each data row, so a row
// starts with a fresh TestEnv and sees nothing of the row before. The usual course of a test is to
// write a configuration into that environment, run the initialisation with a ScriptedPrompter that
// records the messages, and then read the tables and settings back. The helpers above the slots
// are not tests, because Qt Test runs private slots alone.
class TestInit : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TestEnv> env_;

  // The text goes to disk as code page 936, so the Chinese names in it also exercise the decoding.
  // Tests that need other bytes call writeBytes instead.
  void writeConfig(const QString& text) { test::TestEnv::writeCp936(env_->configFilePath(), text); }

  // The namespace is needed: inside this class a plain init would find the Qt Test slot, which
  // takes no argument.
  bool runInit(ScriptedPrompter& p) { return qiv::init(p); }

  // Opens its own connection for each call, so it sees what was committed and nothing of the run's
  // state. A row becomes its columns joined by a bar, and an empty last column leaves the bar at
  // the end, as in "staff|". Queries that can give several rows need an ORDER BY, since SQLite
  // promises no order without one.
  QStringList rows(const QString& sql) {
    Database db = Database::open(env_->databasePath());
    Statement st = db.prepare(sql);
    QStringList out;
    while (st.step()) {
      QStringList cols;
      for (int c = 0; c < st.columnCount(); ++c) cols << st.text(c);
      out << cols.join('|');
    }
    return out;
  }

  // Rows of groups, emails, timezone and IPZone, e.g. "1,0,0,2".
  QString counts() {
    // The four scalar subqueries are glued into one text column, so the result is a single row.
    // The order is groups, emails, timezone, IPZone, which differs from the order of InitCounts.
    return rows(
               "SELECT (SELECT count(*) FROM groups) || ',' || (SELECT count(*) FROM emails)"
               " || ',' || (SELECT count(*) FROM timezone) || ',' || (SELECT count(*) FROM IPZone)")
        .value(0);
  }

  // The columns put the send fee before the receive fee, as an ip line does. The last one is the
  // class: 1 for cheap, 2 for free, 3 for expensive.
  QStringList ipRows() {
    return rows(
        "SELECT StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type FROM IPZone"
        " ORDER BY ID");
  }

  // Everything an initialisation leaves, apart from the row numbers.
  QStringList snapshot() {
    // Rows are taken in ID order but without the ID, so two runs that number their rows
    // differently still compare equal.
    QStringList all;
    all << rows("SELECT \"group\", name FROM groups ORDER BY ID")
        << rows("SELECT name, email FROM emails ORDER BY ID")
        << rows("SELECT StartupTime, EndTime, TimeFee, Rate, Type FROM timezone ORDER BY ID")
        << ipRows();
    for (const char* section : {"system", "startup", "end"}) {
      // A missing section adds nothing, just as an empty one would, so tests that care about the
      // difference ask ListSection themselves.
      for (const auto& kv : ListSection(kApp, section).value_or(SettingPairs{})) {
        all << QString(section) + "/" + kv.first + "=" + kv.second;
      }
    }
    return all;
  }

  // Checks the texts in order, then the caption and icon of each entry. A failing QCOMPARE leaves
  // this helper and not the calling test, which goes on although it is already marked as failed.
  static void verifyErrors(const ScriptedPrompter& p, const QStringList& texts) {
    QCOMPARE(p.texts(), texts);
    for (const auto& e : p.entries()) {
      QCOMPARE(e.caption, QString("错误"));
      QCOMPARE(e.icon, Prompter::Icon::Exclamation);
    }
  }

 private slots:
  void init() { env_ = std::make_unique<test::TestEnv>(); }
  void cleanup() { env_.reset(); }

  void fixture_data() {
    QTest::addColumn<QString>("eol");
    QTest::newRow("CR LF") << "\r\n";
    QTest::newRow("LF") << "\n";
    QTest::newRow("CR") << "\r";
  }

  void fixture() {
    QFETCH(QString, eol);
    // The separator also follows the last line here, while twoRunsGiveTheSameResult leaves it out,
    // so both ways of ending a file are covered.
    writeConfig(kFixture.join(eol) + eol);
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    verifyErrors(p, {"不可识别的段名！ ", "第8行不是合法注释行！", "第10行未包含等于号",
                     "不可识别的段名！ misc", "不可识别的段名！ MISC", "不可识别的段名！ chea",
                     "不可识别的段名！ a=b"});

    // Keys and values keep their blanks, so "T1" and "T1 " are two settings. A number sign starts
    // no comment, which makes "# a=b" an ordinary pair. The backslash and the n stay two
    // characters, and the pairs keep the order of the file.
    const SettingPairs system{{"T1", "计费系统"},
                              {"title", "%T1%%n%%sdate%"},
                              {"n", "\\n"},
                              {"T1 ", " 带空格"},
                              {"# a", "b"}};
    QCOMPARE(ListSection(kApp, "system").value_or(SettingPairs{}), system);
    // Members are split at each comma and empty pieces are kept: "li,,wang" gives three rows, the
    // middle one without a name, and "empty=" gives one row with an empty name.
    QCOMPARE(rows("SELECT \"group\", name FROM groups ORDER BY ID"),
             QStringList({"教师|li", "教师|wang", "教师|zhao", "staff|li", "staff|", "staff|wang",
                          "empty|"}));
    // An address list is not split, so two addresses with a comma between them stay in one row.
    QCOMPARE(rows("SELECT name, email FROM emails"),
             QStringList{"li|li@example.com,alt@example.com"});
    // Clock values are hours times 100 plus minutes, so 800 becomes 08:00:00. A star stands for
    // the start or the end of the day, and an end of 2400 is stored as 23:59:59.
    QCOMPARE(rows("SELECT StartupTime, EndTime, TimeFee, Rate, Type FROM timezone ORDER BY ID"),
             QStringList({"08:00:00|18:00:00|2|1|1", "00:00:00|23:59:59|0|0|2",
                          "22:00:00|23:59:59|3|1|2", "08:00:00|22:00:00|6|1|3"}));
    // An ip line fills both ends of the range with the same text, including a leading blank.
    // Halves go to the even neighbour: 2.5 is stored as 2 and 3.5 as 4. The last row comes from
    // the receive=3 and send=5 lines and spans every address.
    QCOMPARE(ipRows(),
             QStringList({"10.0.0.1|10.0.0.1|1|2|0|1", "10.0.0.0|10.255.255.255|0|0|0|1",
                          " 10.0.0.2| 10.0.0.2|2|4|0|2", "0.0.0.0|255.255.255.255|5|3|0|3"}));
    // Fees and classes are stored as integers, and the views show every row with its ID.
    QCOMPARE(rows("SELECT DISTINCT typeof(SendFee) || typeof(RecvdFee) || typeof(TimeFee) ||"
                  " typeof(Type) FROM IPZone"),
             QStringList{"integerintegerintegerinteger"});
    QCOMPARE(rows("SELECT count(ID) FROM IPZone2"), QStringList{"4"});
    QCOMPARE(rows("SELECT count(ID) FROM TimeZone2"), QStringList{"4"});
  }

  void twoRunsGiveTheSameResult() {
    writeConfig(kFixture.join("\r\n"));
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    const QStringList first = snapshot();
    QVERIFY(runInit(p));
    QCOMPARE(snapshot(), first);
    // Three members of the first group, three of staff and one empty name make 7. A second run
    // that added to the rows instead of replacing them would give 14.
    QCOMPARE(rows("SELECT count(*) FROM groups"), QStringList{"7"});
  }

  void exampleConfigurationLoadsCleanly() {
    QFile example(QStringLiteral(QIV_EXAMPLE_INI));
    QVERIFY(example.open(QIODevice::ReadOnly));
    // The bytes are copied as they are, because sending them through a string and writeCp936 could
    // change the encoding the example really has.
    test::TestEnv::writeBytes(env_->configFilePath(), example.readAll());
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    QCOMPARE(p.texts(), QStringList{});
    QCOMPARE(ReadSetting(kApp, "system", "T1"), QString("网络中心上网计费系统"));
    // The value is a backslash followed by a t; the initialisation stores it without turning it
    // into a tab.
    QCOMPARE(ReadSetting(kApp, "system", "tab"), QString("\\t"));
    QVERIFY(!ReadSetting(kApp, "system", "MailHost").isEmpty());
    // Every table gets rows, and every class has its ranges and zones.
    for (const QString& c : counts().split(',')) QVERIFY(c.toInt() > 0);
    QCOMPARE(rows("SELECT DISTINCT Type FROM IPZone ORDER BY Type"), QStringList({"1", "2", "3"}));
    QCOMPARE(rows("SELECT DISTINCT Type FROM timezone ORDER BY Type"),
             QStringList({"1", "2", "3"}));
    QCOMPARE(rows("SELECT count(*) FROM IPZone WHERE StartupAddr = '0.0.0.0' AND"
                  " EndAddr = '255.255.255.255' AND Type = 3"),
             QStringList{"1"});
  }

  void lineDecisions_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("counts");

    QTest::newRow("bad fee ends the run")
        << "[groups]\ng=a\n[cheap]\nip=1.1.1.1,x,0,0\n[email]\nb=c" << false
        << QStringList{"第4行的数值非法：“x”，配置未更改"} << "0,0,0,0";
    // An empty fee field is an illegal number and is not read as 0.
    QTest::newRow("empty fee") << "[free]\nip=1.1.1.1,,0,0" << false
                               << QStringList{"第2行的数值非法：“”，配置未更改"} << "0,0,0,0";
    // 32768 is one more than the largest signed 16-bit value, 32767.
    QTest::newRow("fee out of range")
        << "[free]\nipzone=a,b,0,32768,0" << false
        << QStringList{"第2行的数值非法：“32768”，配置未更改"} << "0,0,0,0";
    QTest::newRow("bad rate after a good row")
        << "[cheap]\ntimezone=0,100,1,1\ntimezone=0,100,1,r\n[groups]\ng=a" << false
        << QStringList{"第3行的数值非法：“r”，配置未更改"} << "0,0,0,0";
    QTest::newRow("bad receive fee")
        << "[expensive]\nreceive=abc\nsend=1" << false
        << QStringList{"第2行的数值非法：“abc”，配置未更改"} << "0,0,0,0";
    QTest::newRow("bad send fee") << "[expensive]\nreceive=1\nsend=1%" << false
                                  << QStringList{"第3行的数值非法：“1%”，配置未更改"} << "0,0,0,0";
    // 2400 is refused as a start, although the fixture's "2200,2400" shows that it is accepted as
    // an end.
    QTest::newRow("start 2400") << "[free]\ntimezone=2400,*,0,0" << false
                                << QStringList{"第2行的时间非法：“2400”，配置未更改"} << "0,0,0,0";
    QTest::newRow("minutes 60") << "[cheap]\ntimezone=0,1760,0,0" << false
                                << QStringList{"第2行的时间非法：“1760”，配置未更改"} << "0,0,0,0";
    // 2400 is the one end past 2359 that the tests accept; 2401 is refused like any other hour 24.
    QTest::newRow("hours 24") << "[cheap]\ntimezone=0,2401,0,0" << false
                              << QStringList{"第2行的时间非法：“2401”，配置未更改"} << "0,0,0,0";
    QTest::newRow("negative clock")
        << "[cheap]\ntimezone=-5,100,0,0" << false
        << QStringList{"第2行的时间非法：“-5”，配置未更改"} << "0,0,0,0";
    // The special end must match exactly. With a blank in front, " 2400" is handled as an ordinary
    // clock value and fails because its hour is 24.
    QTest::newRow("end 2400 with a blank")
        << "[cheap]\ntimezone=0, 2400,0,0" << false
        << QStringList{"第2行的时间非法：“ 2400”，配置未更改"} << "0,0,0,0";
    // A short line is reported and skipped but does not stop the run, unlike a bad number, so the
    // group at the end is still loaded. A timezone or ip line needs four fields and an ipzone line
    // five.
    QTest::newRow("too few fields")
        << "[cheap]\ntimezone=800,1800\nip=1.1.1.1,0,0\n[free]\nipzone=a,b,0,0\n[groups]\ng=a"
        << true << QStringList{"第2行的字段个数不足", "第3行的字段个数不足", "第5行的字段个数不足"}
        << "1,0,0,0";
    QTest::newRow("extra fields ignored")
        << "[cheap]\nip=1.1.1.1,0,0,0,junk" << true << QStringList{} << "0,0,0,1";
    // The key is "ip " with its blank, which is not the key ip, so the line is ignored without a
    // message.
    QTest::newRow("zone key with a blank is ignored")
        << "[cheap]\nip =1.1.1.1,0,0,0" << true << QStringList{} << "0,0,0,0";
    // The header loses its first and its last character, so a single bracket leaves an empty name.
    QTest::newRow("lone bracket names the empty section")
        << "[\nk=v" << true << QStringList{"不可识别的段名！ "} << "0,0,0,0";
    QTest::newRow("one message per bad line")
        << "/a\n/b\n\nc\n[email]\nx=y" << true
        << QStringList{"第1行不是合法注释行！", "第2行不是合法注释行！", "第4行未包含等于号"}
        << "0,1,0,0";
  }

  void lineDecisions() {
    QFETCH(QString, text);
    QFETCH(bool, completed);
    QFETCH(QStringList, messages);
    QFETCH(QString, counts);
    writeConfig(text);
    ScriptedPrompter p;
    QCOMPARE(runInit(p), completed);
    verifyErrors(p, messages);
    // The fetched variable counts hides the method of the same name, so the call has to go through
    // this.
    QCOMPARE(this->counts(), counts);
  }

  void catchAllRow_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("messages");

    const QString all = "0.0.0.0|255.255.255.255|";
    QTest::newRow("receive then send")
        << "receive=3\nsend=5" << QStringList{all + "5|3|0|3"} << QStringList{};
    // Halves go to the even neighbour here too: receive 2.5 becomes 2 and send 3.5 becomes 4, and
    // the row lists send first.
    QTest::newRow("keys in any case, fees rounded")
        << "Receive=2.5\nSEND=3.5" << QStringList{all + "4|2|0|3"} << QStringList{};
    QTest::newRow("time zone in between")
        << "receive=3\ntimezone=0,100,1,1\nsend=5" << QStringList{all + "5|3|0|3"} << QStringList{};
    // Receive is held back until a send line arrives, so a second receive overwrites the first and
    // a single row comes out.
    QTest::newRow("second receive replaces the first")
        << "receive=3\nreceive=4\nsend=5" << QStringList{all + "5|4|0|3"} << QStringList{};
    // The pending receive outlives a change of section. Its row is written when send is met, so it
    // comes after the two ranges of the free section.
    QTest::newRow("other ranges in between leave it pending")
        << "receive=3\n[free]\nip=1.1.1.1,1,1,1\nipzone=2.0.0.0,2.0.0.9,0,0,0\n[Expensive]\nsend=5"
        << QStringList{"1.1.1.1|1.1.1.1|1|1|1|2", "2.0.0.0|2.0.0.9|0|0|0|2", all + "5|3|0|3"}
        << QStringList{};
    QTest::newRow("receive alone gives no row") << "receive=3" << QStringList{} << QStringList{};
    QTest::newRow("send without receive")
        << "send=5\nreceive=1\nsend=2\nsend=3" << QStringList{all + "2|1|0|3"}
        << QStringList{"第2行的send之前没有receive行，已忽略",
                       "第5行的send之前没有receive行，已忽略"};
  }

  void catchAllRow() {
    QFETCH(QString, text);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, messages);
    writeConfig("[expensive]\n" + text);
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    verifyErrors(p, messages);
    QCOMPARE(ipRows(), rows);
  }

  // What a completed run loaded and how many lines loaded nothing, as
  // "groups,members,addresses,ranges,zones,skipped".
  void summaryCounts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("counts");
    // Lines 1, 35, 37, 39, 41 in no known section; 8 and 10 malformed; 22, 24
    // and 33 keys their section ignores.
    QTest::newRow("the big fixture") << kFixture.join("\r\n") << "3,7,1,4,4,10";
    QTest::newRow("empty file") << ""
                                << "0,0,0,0,0,0";
    QTest::newRow("comments and blanks are not skipped lines") << "// a\n\n   // b\n[email]\nx=y"
                                                               << "0,0,1,0,0,0";
    // The three short lines are counted as skipped, while the group after them is loaded with its
    // one member.
    QTest::newRow("too few fields")
        << "[cheap]\ntimezone=800,1800\nip=1.1.1.1,0,0\n[free]\nipzone=a,b,0,0\n[groups]\ng=a"
        << "1,1,0,0,0,3";
    // Receive=1 is replaced by receive=2, and receive=4 never meets a send. Both count as skipped,
    // and the one complete pair counts as a range.
    QTest::newRow("a replaced and a pending receive")
        << "[expensive]\nreceive=1\nreceive=2\nsend=3\nreceive=4"
        << "0,0,0,1,0,2";
    // The send line without a receive and the ip line that this section ignores make two skipped
    // lines.
    QTest::newRow("send without receive") << "[expensive]\nsend=5\nip=1.1.1.1,0,0,0"
                                          << "0,0,0,0,0,2";
    // Groups are counted by distinct name, so the two g lines make one group. Members are a and b,
    // then c, then the empty name of h, which gives 4.
    QTest::newRow("one group, several members, an empty one") << "[groups]\ng=a,b\ng=c\nh="
                                                              << "2,4,0,0,0,0";
  }

  void summaryCounts() {
    QFETCH(QString, text);
    QFETCH(QString, counts);
    writeConfig(text);
    ScriptedPrompter p;
    InitCounts c;
    QCOMPARE(initialise(p, {}, &c), InitOutcome::Completed);
    const QString got = QStringLiteral("%1,%2,%3,%4,%5,%6")
                            .arg(c.groups)
                            .arg(c.members)
                            .arg(c.addresses)
                            .arg(c.ranges)
                            .arg(c.zones)
                            .arg(c.skipped);
    QCOMPARE(got, counts);
    // The counts are the tables' rows.
    const QStringList rowsNow = this->counts().split(',');
    // The list follows the order of counts(), with zones before ranges. The groups table holds one
    // row per member, so its row count is compared with members, and the number of groups has no
    // row count to match.
    QCOMPARE(QStringList({QString::number(c.members), QString::number(c.addresses),
                          QString::number(c.zones), QString::number(c.ranges)}),
             rowsNow);
  }

  void summaryText() {
    // The values stand for groups, members, addresses, ranges, zones and skipped lines, in that
    // order.
    QCOMPARE(initSummary({2, 5, 3, 4, 3, 1}),
             QString("初始化完成：用户组 2 个（用户 5 人），邮件地址 3 个，地址分段 4 个，"
                     "时间分段 3 个；跳过 1 行。"));
    // A run that stops leaves the counts as they were.
    writeConfig("[groups]\ng=a\n[cheap]\nip=1.1.1.1,x,0,0");
    ScriptedPrompter p;
    InitCounts c;
    // No run could count -1 lines, so finding it afterwards proves that the stopped run did not
    // write to the counts.
    c.skipped = -1;
    QCOMPARE(initialise(p, {}, &c), InitOutcome::Stopped);
    QCOMPARE(c.skipped, -1);
    QCOMPARE(c.groups, 0);
  }

  void undecodableLineIsSkipped() {
    test::TestEnv::writeBytes(env_->configFilePath(),
                              "[groups]\r\ng=a\r\n\x81 =x\r\ng=\xc0\xee\r\n");
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    verifyErrors(p, {"第3行含有无法识别的字符"});
    QCOMPARE(rows("SELECT name FROM groups ORDER BY ID"), QStringList({"a", "李"}));
  }

  void utf8WithByteOrderMark() {
    // The three leading bytes are the UTF-8 byte order mark. If they stayed in the text, the first
    // line would not begin with a bracket and the section would be missed.
    test::TestEnv::writeBytes(env_->configFilePath(),
                              "\xef\xbb\xbf[groups]\n\xe7\xbb\x84=\xe5\xbc\xa0\xe4\xb8\x89\n");
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    QCOMPARE(p.texts(), QStringList{});
    QCOMPARE(rows("SELECT \"group\", name FROM groups"), QStringList{"组|张三"});
  }

  // An old section is emptied when it holds its marker key, which is date for startup and end and
  // T1 for system. All three markers are set here, so "other" goes as well;
  // sectionsWithoutMarkersStay covers the opposite case.
  void oldSettingsGoByTheirMarkers() {
    WriteSetting(kApp, "startup", "date", "2024-01-01");
    WriteSetting(kApp, "startup", "time", "08:00");
    WriteSetting(kApp, "end", "date", "2024-01-31");
    WriteSetting(kApp, "system", "T1", "old");
    WriteSetting(kApp, "system", "other", "x");
    writeConfig("[system]\ntitle=t");
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    // An empty result from ListSection means that the section itself is gone, not just its keys.
    QVERIFY(!ListSection(kApp, "startup"));
    QVERIFY(!ListSection(kApp, "end"));
    QCOMPARE(ListSection(kApp, "system").value_or(SettingPairs{}), SettingPairs({{"title", "t"}}));
  }

  // The settings of the mail transport, the bill mode and the log store are
  // the operator's, not the configuration file's: an initialisation keeps
  // them unless the file names them, and still empties the rest of the
  // section.
  void ownSettingsSurviveInit_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    for (const char* key : {"MailTls", "MailCaFile", "MailUser", "MailPasswordFile", "MailFrom",
                            "MailFromName", "MailSubject", "MailParallel", "MailRetryPause",
                            "MailTimeout", "MailRequireAddress", "BillMode", "LogStore"})
      QTest::newRow(key) << QString::fromLatin1(key) << QStringLiteral("值 of ") + key;
    QTest::newRow("other letter case") << "logstore"
                                       << "postgresql://billing@/qivlog";
  }
  void ownSettingsSurviveInit() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    // T1 is the marker that makes the run empty the old section. Without it "other" would stay and
    // the test could not tell kept settings from ones that were never removed.
    WriteSetting(kApp, "system", "T1", "old");
    WriteSetting(kApp, "system", key, value);
    WriteSetting(kApp, "system", "other", "x");
    writeConfig("[system]\nT1=new\ntitle=t");
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    QCOMPARE(ReadSetting(kApp, "system", key), value);
    // The fallback "gone" tells a missing key from one stored with an empty value.
    QCOMPARE(ReadSetting(kApp, "system", "other", "gone"), QString("gone"));
    QCOMPARE(ReadSetting(kApp, "system", "T1"), QString("new"));
    // Named by the file, the file's value is taken.
    writeConfig("[system]\nT1=new\n" + key + "=from the file");
    QVERIFY(runInit(p));
    QCOMPARE(ReadSetting(kApp, "system", key), QString("from the file"));
    // T1 and the tested key are left. The title from the first run is gone, because that run
    // stored T1 and so marked the section for emptying.
    QCOMPARE(ListSection(kApp, "system").value_or(SettingPairs{}).size(), 2);
  }

  void sectionsWithoutMarkersStay() {
    WriteSetting(kApp, "startup", "time", "08:00");
    WriteSetting(kApp, "system", "other", "x");
    WriteSetting(kApp, "system", "title", "old");
    writeConfig("[system]\ntitle=t");
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    QCOMPARE(ReadSetting(kApp, "startup", "time"), QString("08:00"));
    // Without T1 the file's pairs are merged into the old section: "other" stays and title gets
    // the new value without appearing twice.
    QCOMPARE(ListSection(kApp, "system").value_or(SettingPairs{}),
             SettingPairs({{"other", "x"}, {"title", "t"}}));
  }

  void emptyFileEmptiesEverything() {
    writeConfig(kFixture.join("\n"));
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    // The date keys are the markers that make the run remove these two sections; the marker T1 of
    // the system section comes from the fixture.
    WriteSetting(kApp, "startup", "date", "2024-01-01");
    WriteSetting(kApp, "end", "date", "2024-01-31");
    writeConfig("");
    p.clear();
    QVERIFY(runInit(p));
    QCOMPARE(p.texts(), QStringList{});
    QCOMPARE(counts(), QString("0,0,0,0"));
    QVERIFY(!ListSection(kApp, "startup"));
    QVERIFY(!ListSection(kApp, "end"));
    QCOMPARE(ReadSetting(kApp, "system", "T1"), QString());
  }

  void unreadableFileChangesNothing_data() {
    QTest::addColumn<bool>("directory");
    QTest::newRow("missing") << false;
    QTest::newRow("a folder") << true;
  }

  void unreadableFileChangesNothing() {
    QFETCH(bool, directory);
    writeConfig(kFixture.join("\n"));
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    // A run that went on regardless would remove the startup section because of this marker, and
    // the snapshot would show it.
    WriteSetting(kApp, "startup", "date", "2024-01-01");
    const QStringList before = snapshot();
    QVERIFY(QFile::remove(env_->configFilePath()));
    // A folder under the file's name exists but cannot be read as a file, which is a different
    // failure from a missing one.
    if (directory) QVERIFY(QDir().mkdir(env_->configFilePath()));
    p.clear();
    QVERIFY(!runInit(p));
    QCOMPARE(p.entries().size(), 1);
    QVERIFY2(p.texts()[0].startsWith("无法读取配置文件 " + env_->configFilePath() + "："),
             qPrintable(p.texts()[0]));
    // The end of the message depends on the system, so the texts are compared with themselves and
    // the call checks the caption and the icon.
    verifyErrors(p, p.texts());
    QCOMPARE(snapshot(), before);
  }

  // A one-character typo late in a working configuration ends the run; the
  // tables and the three settings sections are as they were before it.
  void typoLeavesTheConfigurationInPlace_data() {
    QTest::addColumn<QString>("good");
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QString>("message");
    QTest::newRow("fee O for 0") << "timezone=800,2200,6,1"
                                 << "timezone=800,2200,6,O"
                                 << "第68行的数值非法：“O”，配置未更改";
    QTest::newRow("time") << "timezone=2200,2400,3,1"
                          << "timezone=2200,2500,3,1"
                          << "第69行的时间非法：“2500”，配置未更改";
    QTest::newRow("send fee of the catch-all") << "send=10"
                                               << "send=1O"
                                               << "第65行的数值非法：“1O”，配置未更改";
  }
  void typoLeavesTheConfigurationInPlace() {
    QFETCH(QString, good);
    QFETCH(QString, bad);
    QFETCH(QString, message);
    QFile example(QStringLiteral(QIV_EXAMPLE_INI));
    QVERIFY(example.open(QIODevice::ReadOnly));
    const QByteArray bytes = example.readAll();
    test::TestEnv::writeBytes(env_->configFilePath(), bytes);
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    // These markers would make a run that goes through empty the startup and end sections, so an
    // unchanged snapshot shows that the settings were not touched either.
    WriteSetting(kApp, "startup", "Date", "2024-03-01");
    WriteSetting(kApp, "end", "Date", "2024-03-31");
    WriteSetting(kApp, "system", "extra", "kept");
    // The snapshot does not cover this section, so it is checked separately below.
    WriteSetting(kApp, "other", "key", "untouched");
    const QStringList before = snapshot();
    QCOMPARE(counts(), QString("7,6,7,7"));

    // QByteArray::replace changes the object it is called on, so it works on a copy and leaves
    // bytes for the comparison. All three pairs are plain ASCII, which makes toLatin1 exact.
    const QByteArray typo = QByteArray(bytes).replace(good.toLatin1(), bad.toLatin1());
    // Guards the test itself: if the example no longer held the text to replace, the run would
    // succeed on an unchanged file.
    QVERIFY(typo != bytes);
    test::TestEnv::writeBytes(env_->configFilePath(), typo);
    p.clear();
    QVERIFY(!runInit(p));
    verifyErrors(p, {message});
    QCOMPARE(snapshot(), before);
    QCOMPARE(ReadSetting(kApp, "other", "key"), QString("untouched"));

    // The same file from the command line: the message on standard error,
    // exit status 1, nothing changed.
    QProcess ctl;
    ctl.start(QStringLiteral(QIVCTL_PATH), {"init"});
    QVERIFY(ctl.waitForFinished(60000));
    // The command prints the caption, a colon and the same text the prompter received.
    QCOMPARE(QString::fromUtf8(ctl.readAllStandardError()), "错误: " + message + "\n");
    QCOMPARE(ctl.exitCode(), 1);
    QCOMPARE(snapshot(), before);
  }

  // The settings file is written once, at the end: one that cannot be parsed
  // stops the run with the tables as they were and the file untouched.
  void unparsableSettingsChangeNothing() {
    writeConfig("[groups]\ng=a,b\n[system]\nT1=x");
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    const QString settings = settingsFor(kApp).filePath();
    test::TestEnv::writeBytes(settings, "no section header\n");
    writeConfig("[email]\na=b\n[system]\nT1=y");
    p.clear();
    QVERIFY(!runInit(p));
    QCOMPARE(p.entries().size(), 1);
    QVERIFY2(p.texts()[0].contains(settings) && p.texts()[0].endsWith("，配置未更改"),
             qPrintable(p.texts()[0]));
    // The two members from the first run are still there and the address from the second file is
    // not, so the table changes were taken back too.
    QCOMPARE(counts(), QString("2,0,0,0"));
    QFile f(settings);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("no section header\n"));
  }

  // The database fails the run after the file was read: the disk fills up
  // as the run commits (the settings file, written in one step just before,
  // is put back), or another program keeps the write lock past the wait.
  // The tables and the three sections are as they were, and it is trouble
  // with the database, for which qivctl init exits with 4.
  void databaseTroubleChangesNothing_data() {
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<QString>("words");
    // The lock stops the run as it begins its transaction, before anything
    // could change, so its message is the database's alone.
    QTest::addColumn<bool>("begun");
    QTest::newRow("disk full at the commit") << "full"
                                             << "disk I/O error" << true;
    QTest::newRow("lock held past the wait") << "lock"
                                             << "database is locked" << false;
  }
  void databaseTroubleChangesNothing() {
    QFETCH(QString, trouble);
    QFETCH(QString, words);
    QFETCH(bool, begun);
    writeConfig("[groups]\ng=a,b\n[system]\nT1=old");
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    WriteSetting(kApp, "startup", "Date", "2024-03-01");
    WriteSetting(kApp, "end", "Date", "2024-03-31");
    const QStringList before = snapshot();
    writeConfig("[email]\na=b\n[system]\nT1=new");
    // Held open, so that the engine's shared memory file is there already
    // and only the commit's pages (past 4 KiB of the write-ahead log) meet
    // the file size limit; the settings file stays below it.
    Database other = Database::open(env_->databasePath());
    p.clear();
    InitOutcome outcome;
    if (trouble == "full") {
      // The limit is tied to this scope, so the checks after it can open the database and read the
      // settings without it.
      const test::FileSizeLimit limit(4096);
      QVERIFY(limit.ok());
      outcome = initialise(p);
    } else {
      // The open transaction with its insert holds the write lock while the run tries to begin.
      // The held row is never committed, so it must not show up in the final snapshot.
      Transaction hold(other);
      other.exec("INSERT INTO emails (name, email) VALUES ('held', 'held')");
      setLockWaitLimit(300);
      // Puts the wait limit back when the scope ends, so the short limit does not reach the tests
      // that follow.
      const auto unlimited = qScopeGuard([] { setLockWaitLimit(-1); });
      outcome = initialise(p);
    }
    QCOMPARE(outcome, InitOutcome::DatabaseTrouble);
    QCOMPARE(p.entries().size(), 1);
    const QString text = p.texts()[0];
    QVERIFY2(text.contains(env_->databasePath()) && text.contains(words), qPrintable(text));
    QCOMPARE(text.endsWith("，配置未更改"), begun);
    QCOMPARE(snapshot(), before);
  }

  void unusableDatabaseIsReported() {
    writeConfig("[system]\nT1=x");
    WriteSetting(kApp, "system", "T1", "old");
    // SQLite recognises a database by its header, so this text is refused. The settings must then
    // keep the old T1, although the configuration file itself is fine.
    test::TestEnv::writeBytes(env_->databasePath(), "not a database, just text");
    ScriptedPrompter p;
    QVERIFY(!runInit(p));
    QCOMPARE(p.entries().size(), 1);
    QCOMPARE(p.entries()[0].caption, QString("错误"));
    QCOMPARE(ReadSetting(kApp, "system", "T1"), QString("old"));
  }

  void explicitLocations() {
    const QString db = env_->root() + "/other.db";
    const QString ini = env_->root() + "/other.ini";
    test::TestEnv::writeCp936(ini, "[email]\n王=wang@example.com");
    ScriptedPrompter p;
    QVERIFY(qiv::init(p, {db, ini}));
    // Opened directly because rows() and counts() look at the default database, which this test
    // expects not to exist.
    Database other = Database::open(db);
    Statement st = other.prepare("SELECT name, email FROM emails");
    QVERIFY(st.step());
    QCOMPARE(st.text(0), QString("王"));
    QVERIFY(!QFile::exists(env_->databasePath()));
  }

  // A file saved as UTF-8 without a byte order mark is read as UTF-8.
  void utf8WithoutBom() {
    test::TestEnv::writeBytes(
        env_->configFilePath(),
        QString("[system]\nT1=网络中心上网计费系统\n[email]\n王=wang@example.com\n").toUtf8());
    ScriptedPrompter p;
    QVERIFY(runInit(p));
    QCOMPARE(p.entries().size(), 0);
    QCOMPARE(ReadSetting(kApp, "system", "T1"), QString("网络中心上网计费系统"));
    QCOMPARE(rows("SELECT name FROM emails"), QStringList{"王"});
  }

  // The example written into a new data folder is the whole example or
  // nothing: a disk that fills up half-way leaves no half a configuration
  // for the next initialisation to load.
  void exampleNeverWrittenHalfway() {
    { Database db = Database::open(env_->databasePath()); }
    // Held open, so that only the example meets the file size limit.
    Database held = Database::open(env_->databasePath());
    // The limit is applied in the child process, so the test itself can still write freely. It has
    // to be smaller than the example, or the file would be written whole and nothing would be
    // tested.
    const auto r = test::runProcess(QIVCTL_PATH, {"output"}, {}, 60000,
                                    [] { test::FileSizeLimit::applyInChild(1024); });
    // Failing to write the example does not fail the command: the status is 0 and no file is left
    // behind. The second call, without the limit, then writes it complete.
    QCOMPARE(r.status, 0);
    QVERIFY(!QFile::exists(env_->configFilePath()));
    QCOMPARE(test::runProcess(QIVCTL_PATH, {"output"}).status, 0);
    QFile example(QStringLiteral(QIV_EXAMPLE_INI)), written(env_->configFilePath());
    QVERIFY(example.open(QIODevice::ReadOnly) && written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), example.readAll());
  }

  void qivctlInit() {
    // A new data folder gets the example configuration, byte for byte, and
    // is told so, with the summary the window shows.
    QProcess ctl;
    ctl.start(QStringLiteral(QIVCTL_PATH), {"init"});
    QVERIFY(ctl.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(ctl.readAllStandardError()), QString());
    QCOMPARE(ctl.exitCode(), 0);
    const QString out = QString::fromUtf8(ctl.readAllStandardOutput());
    // The note about the new file must be the first output, and the summary follows on a later
    // line.
    QVERIFY2(
        out.startsWith("初始化: 配置文件 " + env_->configFilePath() + " 不存在，已写入示例配置\n"),
        qPrintable(out));
    QVERIFY2(out.contains("\n初始化: 初始化完成：用户组 "), qPrintable(out));
    QFile example(QStringLiteral(QIV_EXAMPLE_INI)), written(env_->configFilePath());
    QVERIFY(example.open(QIODevice::ReadOnly) && written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), example.readAll());
    QCOMPARE(ReadSetting(kApp, "system", "T1"), QString("网络中心上网计费系统"));

    // Line messages do not fail the run; a value that ends it does, and
    // changes nothing. An existing default.ini is never replaced.
    writeConfig("/x\n[email]\na=b");
    ctl.start(QStringLiteral(QIVCTL_PATH), {"init"});
    QVERIFY(ctl.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(ctl.readAllStandardError()),
             QString("错误: 第1行不是合法注释行！\n"));
    QCOMPARE(ctl.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(ctl.readAllStandardOutput()),
             QString("初始化: 初始化完成：用户组 0 个（用户 0 人），邮件地址 1 个，地址分段 0 个，"
                     "时间分段 0 个；跳过 1 行。\n"));

    writeConfig("[email]\na=b\n[free]\nip=1.1.1.1,x,0,0");
    ctl.start(QStringLiteral(QIVCTL_PATH), {"init"});
    QVERIFY(ctl.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(ctl.readAllStandardError()),
             QString("错误: 第4行的数值非法：“x”，配置未更改\n"));
    QCOMPARE(ctl.exitCode(), 1);
    QCOMPARE(ctl.readAllStandardOutput(), QByteArray());
    // The one address comes from the run before this one. The stopped run had read its own address
    // line first but left nothing of it.
    QCOMPARE(counts(), QString("0,1,0,0"));

    // An unexpected argument gives status 2, which keeps wrong usage apart from a stopped run with
    // status 1.
    ctl.start(QStringLiteral(QIVCTL_PATH), {"init", "extra"});
    QVERIFY(ctl.waitForFinished(60000));
    QCOMPARE(ctl.exitCode(), 2);
  }
};

// Makes a main function with a QCoreApplication, so the test needs no display. The moc file is
// included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestInit)
#include "tst_init.moc"
