// What the editors refuse before anything is written, and the typed text
// that stays for correction; a user's new name carried to the addresses.
#include <QTest>

#include "gui/editors/EmailAddr.h"
#include "gui/editors/IPData.h"
#include "gui/editors/TimeData.h"
#include "gui/editors/UserData.h"
#include "tests/editors/GridFixture.h"

using namespace qiv;
using Kind = test::ScriptedPrompter::Kind;

class TestEditorChecks : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    f_ = std::make_unique<test::GridFixture>();
    f_->db.exec(
        "INSERT INTO emails (name, email) VALUES ('wang', 'w@x.org'), ('lisi', 'l@x.org');"
        "INSERT INTO groups (\"group\", name) VALUES ('教师', 'wang'), ('学生', 'lisi'),"
        " ('学生', 'sun');"
        "INSERT INTO IPZone (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type) VALUES"
        " ('10.0.0.0', '10.255.255.255', 1, 2, 3, 1);"
        "INSERT INTO timezone (StartupTime, EndTime, TimeFee, Rate, Type) VALUES"
        " ('08:00:00', '17:59:59', 5, 1, 3);");
  }
  void cleanup() { f_.reset(); }

  // A typed value is checked with the rest of its row when the row is left:
  // a refused row asks nothing, writes nothing, names the column and what it
  // takes, and keeps the typed text in the row, which stays current; a good
  // row goes on to its question.
  void rowCheckedBeforeWriting_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("said");  // empty: accepted
    const QString email = "SELECT email FROM emails WHERE ID = 1";
    const QString start = "SELECT StartupAddr FROM IPZone";
    const QString end = "SELECT EndAddr FROM IPZone";
    const QString time = "SELECT StartupTime || '-' || EndTime FROM timezone";
    QTest::newRow("address, two @ and a blank")
        << "EmailAddr" << 2 << "chen jing@@example" << email
        << QStringList{"email", "chen jing@@example", "name@example.com"};
    QTest::newRow("address, two of them")
        << "EmailAddr" << 2 << "a@x.org, b@x.org" << email << QStringList{"email", "一个"};
    QTest::newRow("address, name and brackets")
        << "EmailAddr" << 2 << "Chen <c@x.org>" << email << QStringList{"email"};
    QTest::newRow("address, good")
        << "EmailAddr" << 2 << "chen.jing@example.com" << email << QStringList{};
    QTest::newRow("start, part over 255")
        << "IPData" << 1 << "300.1.1.1" << start << QStringList{"StartupAddr", "300.1.1.1", "IPv4"};
    QTest::newRow("end, three parts")
        << "IPData" << 2 << "10.0.0" << end << QStringList{"EndAddr", "10.0.0", "IPv6"};
    QTest::newRow("start after end")
        << "IPData" << 1 << "11.0.0.0" << start
        << QStringList{"StartupAddr", "11.0.0.0", "EndAddr", "10.255.255.255"};
    QTest::newRow("start of the other kind")
        << "IPData" << 1 << "::1" << start << QStringList{"StartupAddr", "EndAddr", "IPv6"};
    QTest::newRow("start, good") << "IPData" << 1 << "10.0.0.1" << start << QStringList{};
    QTest::newRow("time, hour 25") << "TimeData" << 1 << "25:00:00" << time
                                   << QStringList{"StartupTime", "25:00:00", "23:59:59"};
    QTest::newRow("time, no seconds")
        << "TimeData" << 2 << "18:00" << time << QStringList{"EndTime", "18:00", "HH:MM:SS"};
    QTest::newRow("time, good") << "TimeData" << 2 << "18:30:00" << time << QStringList{};
  }
  void rowCheckedBeforeWriting() {
    QFETCH(QString, window);
    QFETCH(int, column);
    QFETCH(QString, value);
    QFETCH(QString, stored);
    QFETCH(QStringList, said);
    std::unique_ptr<GridWindow> w = open(window);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    DataGrid* grid = test::grid(*w);
    const QStringList before = f_->column(stored);
    const QString shownBefore = test::data1(*w)->index(0, column).data().toString();
    if (said.isEmpty()) f_->prompts.answerYes(1);
    test::typeInto(grid, 0, column, value);
    test::moveToRow(grid, 1);
    QCoreApplication::processEvents();
    if (said.isEmpty()) {
      QCOMPARE(f_->prompts.texts(Kind::Message), QStringList());
      QVERIFY(f_->column(stored) != before);
      return;
    }
    QCOMPARE(f_->column(stored), before);
    QCOMPARE(f_->prompts.texts(Kind::Question), QStringList());
    const QStringList messages = f_->prompts.texts(Kind::Message);
    QCOMPARE(messages.size(), 1);
    for (const QString& part : said) QVERIFY2(messages[0].contains(part), qPrintable(messages[0]));
    // The typed text is still there, in the row being corrected.
    QCOMPARE(test::data1(*w)->index(0, column).data().toString(), value);
    QCOMPARE(grid->currentIndex().row(), 0);
    // Closing, refreshing or sorting do not throw it away either: each says
    // why once more and leaves the row as it is.
    w->close();
    QVERIFY(w->isVisible());
    test::button(*w, "cmdRefresh")->click();
    QCOMPARE(test::data1(*w)->index(0, column).data().toString(), value);
    QCOMPARE(f_->prompts.texts(Kind::Message).size(), 3);
    // Escape drops it: the stored value again, and the window closes.
    QTest::keyClick(grid, Qt::Key_Escape);
    QCOMPARE(test::data1(*w)->index(0, column).data().toString(), shownBefore);
    w->close();
    QVERIFY(!w->isVisible());
    QCOMPARE(f_->column(stored), before);
  }

  // A row added with a bad bound is refused the same way, and a row the
  // operator corrects is then written after its one question.
  void correctedRowIsWritten() {
    IPData w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DataGrid* grid = test::grid(w);
    const int newRow = test::data1(w)->rowCount() - 1;
    test::typeInto(grid, newRow, 1, "2001:db8::");
    test::typeInto(grid, newRow, 2, "2001:db8::ffff:zz");
    test::typeInto(grid, newRow, 6, "2");
    test::moveToRow(grid, 0);
    QCoreApplication::processEvents();
    QCOMPARE(f_->prompts.texts(Kind::Message).size(), 1);
    QCOMPARE(grid->currentIndex().row(), newRow);
    QCOMPARE(f_->count("SELECT count(*) FROM IPZone"), qint64(1));
    f_->prompts.answerYes(1);
    test::typeInto(grid, newRow, 2, "2001:db8::ffff");
    test::moveToRow(grid, 0);
    QCOMPARE(f_->prompts.texts(Kind::Question), QStringList{"Commit changes?"});
    QCOMPARE(f_->column("SELECT StartupAddr || ' ' || EndAddr FROM IPZone WHERE Type = 2"),
             QStringList{"2001:db8:: 2001:db8::ffff"});
  }

  // Renaming a user offers to carry the new name to the addresses, so the
  // member keeps the bill; a user without an address is not asked about.
  void renameCarriesToAddresses_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("carry");
    QTest::addColumn<QStringList>("addresses");
    QTest::newRow("yes") << 1 << true << QStringList{"lisi2 l@x.org", "wang w@x.org"};
    QTest::newRow("no") << 1 << false << QStringList{"lisi l@x.org", "wang w@x.org"};
    QTest::newRow("no address") << 2 << false << QStringList{"lisi l@x.org", "wang w@x.org"};
  }
  void renameCarriesToAddresses() {
    QFETCH(int, row);
    QFETCH(bool, carry);
    QFETCH(QStringList, addresses);
    UserData w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QString old = test::data1(w)->index(row, 2).data().toString();
    f_->prompts.answerYes(1);  // 保存吗?
    const bool asked = old == "lisi";
    if (asked) carry ? f_->prompts.answerYes(1) : f_->prompts.answerNo(1);
    test::typeInto(test::grid(w), row, 2, old + "2");
    test::moveToRow(test::grid(w), 0);
    QVERIFY(f_->prompts.drained());
    const QStringList questions = f_->prompts.texts(Kind::Question);
    QCOMPARE(questions.size(), asked ? 2 : 1);
    if (asked) {
      QVERIFY2(questions[1].contains("“lisi”") && questions[1].contains("“lisi2”"),
               qPrintable(questions[1]));
    }
    QCOMPARE(f_->column("SELECT name || ' ' || email FROM emails ORDER BY name"), addresses);
    QCOMPARE(f_->count(QString("SELECT count(*) FROM groups WHERE name = '%1'").arg(old + "2")),
             qint64(1));
  }

 private:
  std::unique_ptr<GridWindow> open(const QString& name) {
    if (name == "UserData") return std::make_unique<UserData>();
    if (name == "EmailAddr") return std::make_unique<EmailAddr>();
    if (name == "IPData") return std::make_unique<IPData>();
    return std::make_unique<TimeData>();
  }

  std::unique_ptr<test::GridFixture> f_;
};

QTEST_MAIN(TestEditorChecks)
#include "tst_editorchecks.moc"
