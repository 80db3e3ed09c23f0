// The 缴费记录 grid: payments added in its row for adding, with the checks of
// qivctl pay made by the database; the history is not changed or deleted.
#include <QtTest>

#include "gui/editors/PayData.h"
#include "tests/editors/GridFixture.h"

using namespace qiv;
using Kind = test::ScriptedPrompter::Kind;

// Drives the PayData grid as a user would: text is typed into cells, leaving the row saves it, and
// the payments table and the prompter's messages show what came of it. The fixture in f_ holds the
// database and the scripted answers. It is made anew for each test and each data row, so no
// payment or message carries over.
class TestPayData : public QObject {
  Q_OBJECT

  std::unique_ptr<test::GridFixture> f_;

  // Types a payment into the row for adding and leaves it, saying Yes.
  void enter(PayData& w, const QString& member, const QString& date, const QString& amount) {
    // The row for adding is the last one, below the payments already stored.
    const int row = test::data1(w)->rowCount() - 1;
    test::typeInto(test::grid(w), row, 1, member);
    test::typeInto(test::grid(w), row, 2, date);
    test::typeInto(test::grid(w), row, 3, amount);
    test::typeInto(test::grid(w), row, 5, "前台");
    // The answer has to be queued before the move, because leaving the row is what raises the
    // question.
    f_->prompts.answerYes(1);
    test::moveToRow(test::grid(w), 0);
  }

 private slots:
  void init() {
    f_ = std::make_unique<test::GridFixture>();
    setPrompter(&f_->prompts);
    // This payment gives enter a row 0 to move to. It also takes ID 1, which is why the queries
    // for new payments ask for ID > 1.
    f_->db.exec(
        "INSERT INTO groups (\"group\", name) VALUES ('staff', 'Wang');"
        "INSERT INTO payments (Name, PayDate, AmountFen, Correction) VALUES"
        " ('Wang', '2026-01-05', 1000, 0)");
  }
  void cleanup() { f_.reset(); }

  void adds_data() {
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("amount");
    // A space tells the two kinds apart: a stored row has spaces between its fields, so a refusal
    // text in this column must contain none.
    QTest::addColumn<QString>("stored");  // Name AmountFen Correction, or the refusal
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    // The member is typed in another case but stored as spelled in groups, and 12.5 yuan becomes
    // 1250 fen.
    QTest::newRow("payment") << "wang" << today << "12.5"
                             << "Wang 1250 0";
    // The sign alone makes a correction: a negative amount is stored with Correction 1.
    QTest::newRow("correction") << "WANG" << today << "-0.05"
                                << "Wang -5 1";
    QTest::newRow("unknown member") << "li" << today << "5"
                                    << "配置中没有这个会员";
    QTest::newRow("future") << "wang" << QDate::currentDate().addDays(1).toString(Qt::ISODate)
                            << "5"
                            << "今天之后";
    // The form is right but February has no 30th, so checking the pattern alone would not refuse
    // it.
    QTest::newRow("not a date") << "wang"
                                << "2026-02-30"
                                << "5"
                                << "YYYY-MM-DD";
    QTest::newRow("zero") << "wang" << today << "0.00"
                          << "不能为零";
    QTest::newRow("three decimals") << "wang" << today << "1.005"
                                    << "两位小数";
    QTest::newRow("text") << "wang" << today << "5元"
                          << "元数";
  }
  void adds() {
    QFETCH(QString, member);
    QFETCH(QString, date);
    QFETCH(QString, amount);
    QFETCH(QString, stored);
    PayData w;
    QVERIFY(!w.loadFailed());
    QCOMPARE(w.objectName(), "PayData");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    enter(w, member, date, amount);
    const QStringList rows = f_->column(
        "SELECT Name || ' ' || AmountFen || ' ' || Correction FROM payments WHERE ID > 1");
    const QStringList messages = f_->prompts.texts(Kind::Message);
    if (stored.contains(' ')) {
      QCOMPARE(rows, QStringList{stored});
      QVERIFY2(messages.isEmpty(), qPrintable(messages.join('|')));
      QCOMPARE(f_->column("SELECT Method FROM payments WHERE ID > 1"), QStringList{"前台"});
    } else {
      QVERIFY(rows.isEmpty());
      // One refusal must give exactly one message, and no row may be left behind.
      QCOMPARE(messages.size(), 1);
      QVERIFY2(messages[0].contains(stored), qPrintable(messages[0]));
    }
  }

  // The amount of a payment is not changed and a payment is not deleted;
  // its note may be.
  void historyStays() {
    PayData w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(test::shown(test::data1(w), 3), QStringList{"10.00"});
    f_->prompts.answerYes(1);
    test::typeInto(test::grid(w), 0, 3, "20");
    // With one payment stored, row 1 is the row for adding; moving there makes the grid try to
    // save row 0.
    test::moveToRow(test::grid(w), 1);
    QCOMPARE(f_->column("SELECT AmountFen FROM payments"), QStringList{"1000"});
    // The Yes does not override the refusal, and the message points to a correction instead.
    // value(0) gives an empty text if no message came, so the check fails without reading past the
    // list.
    QVERIFY(f_->prompts.texts(Kind::Message).value(0).contains("冲正"));
    f_->prompts.answerYes(1);
    test::typeInto(test::grid(w), 0, 6, "补记");
    test::moveToRow(test::grid(w), 1);
    QCOMPARE(f_->column("SELECT Note FROM payments"), QStringList{"补记"});
  }
};

// The grid is a widget and needs a GUI application, unlike the ledger tests, which run without
// one.
QTEST_MAIN(TestPayData)
#include "tst_paydata.moc"
