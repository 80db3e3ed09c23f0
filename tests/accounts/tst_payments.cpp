// Payments: the checks, the command's path and the CSV import with its bad lines.
#include <QtTest>

#include "accounts/AccountsError.h"
#include "accounts/Payments.h"
#include "store/Codepage.h"
#include "tests/billing/BillingFixture.h"

using namespace qiv;
using namespace qiv::accounts;

namespace {

// The checks and the import take today as an argument, so this fixed date decides what lies in the
// future: 2026-03-11 is one day too late, whatever the clock of the machine says.
const QDate kToday(2026, 3, 10);

// The first column of the first row, or -1 when the query gives no row, so a query without a
// result cannot pass for a count of 0.
qint64 count(Database& db, const char* sql) {
  Statement st = db.prepare(QString::fromUtf8(sql));
  return st.step() ? st.int64(0) : -1;
}

}  // namespace

// QtTest runs init before each test function and before each data row, so every row starts on a
// new fixture with no payments. The counts of 0 after a refusal depend on that.
class TestPayments : public QObject {
  Q_OBJECT

  std::unique_ptr<test::BillingFixture> fx_;

 private slots:
  // Makes the two kinds of member the tests pay for: "Alice" stands in a group, 张三 only in the
  // emails table. The capital A matters, because the tests pay as "alice" and expect the
  // configured spelling back.
  void init() {
    fx_ = std::make_unique<test::BillingFixture>();
    fx_->addGroup("staff", "Alice");
    fx_->db.exec(
        QStringLiteral("INSERT INTO emails (name, email) VALUES ('张三', 'z@example.org')"));
  }

  void checks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<qint64>("fen");
    QTest::addColumn<QString>("says");  // empty: accepted
    QTest::newRow("payment") << "alice" << kToday << qint64(500) << "";
    // A name known only from emails may pay too. The row also takes a past date and the smallest
    // amount, 1 fen.
    QTest::newRow("member from emails") << "张三" << kToday.addDays(-3) << qint64(1) << "";
    // A negative amount is accepted as a correction, and the name is already spelled as
    // configured.
    QTest::newRow("correction") << "Alice" << kToday << qint64(-250) << "";
    QTest::newRow("unknown member") << "mallory" << kToday << qint64(500) << "mallory";
    QTest::newRow("zero") << "alice" << kToday << qint64(0) << "零";
    QTest::newRow("future") << "alice" << kToday.addDays(1) << qint64(500) << "2026-03-11";
    // A lone blank counts as no name; the message then speaks of the member field instead of
    // quoting a name.
    QTest::newRow("no name") << " " << kToday << qint64(500) << "会员";
  }
  void checks() {
    QFETCH(QString, name);
    QFETCH(QDate, date);
    QFETCH(qint64, fen);
    QFETCH(QString, says);
    // Both outcomes are checked in one place. If addPayment returns for a row that should be
    // refused, the first check in the block fails with "accepted"; if it throws for a row that
    // should pass, the catch block fails with the error's own text.
    try {
      addPayment(fx_->db, {name, date, fen, "现金", "", "op"}, kToday);
      QVERIFY2(says.isEmpty(), "accepted");
      Statement st = fx_->db.prepare(QStringLiteral("SELECT Name, Correction FROM payments"));
      QVERIFY(st.step());
      QCOMPARE(st.text(0), name == "alice" ? QString("Alice") : name);  // as configured
      // The caller passes no correction flag; it follows from the sign: -250 is stored with 1, 500
      // with 0.
      QCOMPARE(st.int64(1), fen < 0 ? 1 : 0);
    } catch (const AccountsError& e) {
      QVERIFY2(!says.isEmpty(), qPrintable(e.message()));
      QVERIFY2(e.message().contains(says), qPrintable(e.message()));
      // A refused payment leaves no row behind.
      QCOMPARE(count(fx_->db, "SELECT count(*) FROM payments"), 0);
    }
  }

  // The database refuses what the checks would, whoever writes the table.
  void tableRefusesBadRows() {
    // Each statement breaks one rule: a zero amount, a day that February does not have, a negative
    // amount not marked as a correction, and a fraction of a fen. They go straight to the
    // database, past addPayment, so only the table's own constraints can stop them.
    for (const char* sql : {"INSERT INTO payments (Name, PayDate, AmountFen, Correction) VALUES "
                            "('a', '2026-01-01', 0, 0)",
                            "INSERT INTO payments (Name, PayDate, AmountFen, Correction) VALUES "
                            "('a', '2026-02-30', 5, 0)",
                            "INSERT INTO payments (Name, PayDate, AmountFen, Correction) VALUES "
                            "('a', '2026-01-01', -5, 0)",
                            "INSERT INTO payments (Name, PayDate, AmountFen, Correction) VALUES "
                            "('a', '2026-01-01', 5.5, 0)"}) {
      QVERIFY_THROWS_EXCEPTION(DbError, fx_->db.exec(QString::fromLatin1(sql)));
    }
  }

  void importGood_data() {
    QTest::addColumn<QByteArray>("bytes");
    // One text holds the forms a good file may take: Chinese column names, CRLF line ends, a blank
    // line, a comma inside quotes, doubled quotes, a negative amount and an empty method.
    const QString text = QStringLiteral(
        "日期,会员,金额,方式,备注\r\n"
        "2026-03-01,alice,100.50,银行,\"三月, 上半\"\r\n"
        "\r\n"
        "2026-03-02,张三,-5,,\"冲正\"\"多收\"\"\"\r\n");
    QTest::newRow("utf-8") << text.toUtf8();
    QTest::newRow("utf-8 with bom") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    // The same text in the Chinese code page. importPayments is told no encoding, so it has to
    // find out from the bytes, and all three rows must give the same records.
    QTest::newRow("gb18030") << *toCp936(text);
  }
  void importGood() {
    QFETCH(QByteArray, bytes);
    const QString path = fx_->env.root() + "/bank.csv";
    test::TestEnv::writeBytes(path, bytes);
    // The result counts payments: of the four lines, the header and the blank one are left out.
    QCOMPARE(importPayments(fx_->db, path, "op", kToday), 2);
    Statement st =
        fx_->db.prepare(QStringLiteral("SELECT Name, PayDate, AmountFen, Method, Note, Correction, "
                                       "EnteredBy FROM payments ORDER BY ID"));
    QVERIFY(st.step());
    // 100.50 yuan becomes 10050 fen, and the quoted comma stays inside the note instead of
    // starting a new field. Column 5, the correction flag, is left out here and read for the
    // second row.
    QCOMPARE(QStringList({st.text(0), st.text(1), QString::number(st.int64(2)), st.text(3),
                          st.text(4), st.text(6)}),
             QStringList({"Alice", "2026-03-01", "10050", "银行", "三月, 上半", "op"}));
    QVERIFY(st.step());
    QCOMPARE(st.text(0), "张三");
    QCOMPARE(st.int64(2), -500);
    // Inside a quoted field a doubled quote stands for one quote.
    QCOMPARE(st.text(4), "冲正\"多收\"");
    QCOMPARE(st.int64(5), 1);
  }

  // A line that does not read stops the file, naming the line and the value,
  // and nothing of it is written.
  void importBad_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("says");
    const QString head = QStringLiteral("member,date,amount\nalice,2026-03-01,1\n");
    QTest::newRow("no header") << "alice,2026-03-01,5\n"
                               << ":1: 标题行";
    QTest::newRow("unknown member") << head + "mallory,2026-03-01,5\n"
                                    << ":3: 配置中没有会员 “mallory”";
    QTest::newRow("bad amount") << head + "alice,2026-03-01,5元\n"
                                << ":3: 金额 “5元”";
    // 0.00 reads as a number, so it gets the message about zero and not the one about an
    // unreadable amount.
    QTest::newRow("zero amount") << head + "alice,2026-03-01,0.00\n"
                                 << ":3: 金额不能为零";
    QTest::newRow("bad date") << head + "alice,2026/03/01,5\n"
                              << ":3: 日期 “2026/03/01”";
    QTest::newRow("future") << head + "alice,2026-03-11,5\n"
                            << ":3: 日期 2026-03-11";
    QTest::newRow("fields") << head + "alice,2026-03-01\n"
                            << ":3: 有 2 个字段";
    QTest::newRow("open quote") << head + "alice,2026-03-01,\"5\n"
                                << ":3: 引号没有结束";
    QTest::newRow("after a quoted line break")
        << "member,date,amount,note\nalice,2026-03-01,1,\"a\nb\"\nalice,x,1,\n"
        << ":4: 日期 “x”";
  }
  void importBad() {
    QFETCH(QString, text);
    QFETCH(QString, says);
    // The good line above the bad one is not kept either.
    const QString path = fx_->env.root() + "/bank.csv";
    test::TestEnv::writeBytes(path, text.toUtf8());
    try {
      importPayments(fx_->db, path, "op", kToday);
      QFAIL("the file was taken");
    } catch (const AccountsError& e) {
      // The message starts with the full path, then the line number, so the operator can go
      // straight to the place.
      QVERIFY2(e.message().startsWith(path + ":"), qPrintable(e.message()));
      QVERIFY2(e.message().contains(says), qPrintable(e.message()));
    }
    QCOMPARE(count(fx_->db, "SELECT count(*) FROM payments"), 0);
  }

  void importNotText() {
    const QString path = fx_->env.root() + "/bank.csv";
    // The byte FF starts no character in UTF-8 or in the Chinese code page, so the file can be
    // read in neither.
    test::TestEnv::writeBytes(path, QByteArray("member,date,amount\n\xff\xff\xff,2026-03-01,1\n"));
    QVERIFY_THROWS_EXCEPTION(AccountsError, importPayments(fx_->db, path, "op", kToday));
    QVERIFY_THROWS_EXCEPTION(
        AccountsError, importPayments(fx_->db, fx_->env.root() + "/missing.csv", "op", kToday));
  }
};

QTEST_GUILESS_MAIN(TestPayments)
#include "tst_payments.moc"
