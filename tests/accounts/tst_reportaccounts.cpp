// The report window's 结账 button and its 余额 column.
#include <QtTest>

#include "billing/Period.h"
#include "gui/mail/UserMail.h"
#include "tests/editors/GridFixture.h"
#include "tests/support/ReportServices.h"

using namespace qiv;
using Kind = test::ScriptedPrompter::Kind;

namespace {

// The header texts in column order, so an index in this list is also the column number in the
// grid.
QStringList headers(UserMail& w) {
  QStringList out;
  for (int c = 0; c < test::data1(w)->columnCount(); ++c) {
    out << test::data1(w)->headerData(c, Qt::Horizontal).toString();
  }
  return out;
}

}  // namespace

class TestReportAccounts : public QObject {
  Q_OBJECT

  std::unique_ptr<test::GridFixture> f_;

 private slots:
  // Sets up a billed period that is not closed yet: two members with their fees in output, and the
  // period saved apart, since the test itself enters none in the window. Fees are in yuan here,
  // while the ledger holds fen.
  void init() {
    f_ = std::make_unique<test::GridFixture>();
    setPrompter(&f_->prompts);
    f_->db.exec(
        "INSERT INTO groups (\"group\", name) VALUES ('g', 'wang'), ('g', 'li');"
        "INSERT INTO output (GroupName, Name, TotalFee) VALUES ('g', 'wang', 1.5),"
        " ('g', 'li', 0.125)");
    savePeriod(PeriodTexts{{"2026-01-31", "23:59:59", "2026-03-01", "00:00:00"}});
  }
  void cleanup() { f_.reset(); }

  void closeShowsBalances() {
    {
      // This window lives in its own block, so it is gone before the payment is written and the
      // second window is opened.
      UserMail w(test::reportServices());
      QVERIFY(!headers(w).contains("余额"));  // no accounts yet: output as it is
      auto* close = test::child<QPushButton>(w, "CloseAccounts");
      QCOMPARE(close->text(), "结账");
      // No to the question closes nothing.
      f_->prompts.answerNo(1);
      close->click();
      QCOMPARE(f_->count("SELECT count(*) FROM closings"), 0);
      f_->prompts.answerYes(1);
      close->click();
      // 1.5 yuan is 150 fen; 0.125 yuan is 12.5 fen and goes into the ledger as 12.
      QCOMPARE(f_->column("SELECT Name || ' ' || FeeFen FROM ledger ORDER BY Name"),
               (QStringList{"li 12", "wang 150"}));
      QVERIFY(f_->prompts.texts(Kind::Message).value(0).contains("已结账"));
      // Once more: refused, with the time it was closed.
      f_->prompts.answerYes(1);
      close->click();
      QVERIFY2(f_->prompts.texts(Kind::Message).value(1).contains("已于"),
               qPrintable(f_->prompts.texts(Kind::Message).join('|')));
      // The refused second attempt adds no further closing for the same period.
      QCOMPARE(f_->count("SELECT count(*) FROM closings"), 1);
    }
    f_->db.exec(
        "INSERT INTO payments (Name, PayDate, AmountFen, Correction) VALUES"
        " ('wang', '2026-03-02', 1000, 0)");
    // A new window is needed to see the column: it is there now that a closing exists, which it
    // did not for the first one.
    UserMail w(test::reportServices());
    const int col = int(headers(w).indexOf("余额"));
    QCOMPARE(col, headers(w).indexOf("TotalFee") + 1);
    // Balance is payments less ledger fees: wang has 1000 - 150 = 850 fen, shown as 8.5, and li
    // has 0 - 12 = -12 fen, shown as -0.12. A debt is therefore negative.
    QCOMPARE(test::shown(test::data1(w), col), (QStringList{"8.5", "-0.12"}));
    // The bill over the window's rows is the bill of before.
    test::child<QPushButton>(w, "Send")->click();
    // 8.5 occurs only as wang's balance, so finding it in the bill text would mean that the added
    // column had leaked into the bill.
    QVERIFY(!test::child<QPlainTextEdit>(w, "Text1")->toPlainText().contains("8.5"));
  }
};

QTEST_MAIN(TestReportAccounts)
#include "tst_reportaccounts.moc"
