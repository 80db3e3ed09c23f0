// The ledger of closed periods, the money it holds, balances and statements.
#include <QtTest>

#include "accounts/AccountsError.h"
#include "accounts/Balances.h"
#include "accounts/Ledger.h"
#include "accounts/Members.h"
#include "accounts/Money.h"
#include "accounts/Payments.h"
#include "tests/billing/BillingFixture.h"

// Each test builds a fresh BillingFixture, puts fees in the output table with setOutput and closes
// a period, which turns those fees into ledger lines in fen. The result is read back through
// balances, statementOf, Ledger::find or plain SQL. Charges lower a balance and payments raise it,
// so a member who was only billed stands below zero. Two table-driven tests cover the money
// functions alone, without a database. The metatype declared here lets refusals_data carry a
// PeriodTexts in a column.
Q_DECLARE_METATYPE(qiv::PeriodTexts)

using namespace qiv;
using namespace qiv::accounts;

namespace {

// The order is start date, start time, end date, end time. Nothing is checked here, so a date such
// as 2026-13-40 reaches Ledger::close as typed.
PeriodTexts period(const char* sd, const char* st, const char* ed, const char* et) {
  PeriodTexts t;
  t[0] = QString::fromLatin1(sd);
  t[1] = QString::fromLatin1(st);
  t[2] = QString::fromLatin1(ed);
  t[3] = QString::fromLatin1(et);
  return t;
}

// Both bounds lie outside the period, so a month runs from the last second before it to the first
// second after it. month(1) gives 2025-12-31 23:59:59 to 2026-02-01 00:00:00, and month(2) starts
// at 2026-01-31 23:59:59. The texts of neighbouring months therefore cross by a second although
// the months share none.
PeriodTexts month(int m) {
  const QDate first(2026, m, 1);
  PeriodTexts t;
  t[0] = first.addDays(-1).toString(Qt::ISODate);
  t[1] = QStringLiteral("23:59:59");
  t[2] = first.addMonths(1).toString(Qt::ISODate);
  t[3] = QStringLiteral("00:00:00");
  return t;
}

// Replaces the whole result, so the next closing bills these rows and nothing left from an earlier
// call. Fees are in yuan; the three other totals are fixed at 10, 20 and 30.
void setOutput(Database& db, const QList<QPair<QString, double>>& rows) {
  db.exec(QStringLiteral("DELETE FROM output"));
  for (const auto& r : rows) {
    db.prepare(QStringLiteral("INSERT INTO output (GroupName, Name, TotalSent, TotalRecvd,"
                              " TotalConnect, TotalFee) VALUES ('staff', ?1, 10, 20, 30, ?2)"))
        .bindText(1, r.first)
        .bindDouble(2, r.second)
        .run();
  }
}

// Names are compared by their key, so "alice" finds a member configured as "Alice".
qint64 balanceOf(Database& db, const QString& name) {
  for (const MemberBalance& b : balances(db)) {
    if (Members::key(b.name) == Members::key(name)) return b.balance;
  }
  // A member who is not listed gives a value no test expects, which keeps "missing" apart from a
  // balance of 0.
  return -999999;
}

}  // namespace

class TestLedger : public QObject {
  Q_OBJECT

 private slots:
  // Rounding goes by the exact binary value of the fee, and only a true tie goes to the even fen.
  // 0.125 and 0.375 are exact in binary, so 12.5 becomes 12 and 37.5 becomes 38.
  void feeToFen_data() {
    QTest::addColumn<double>("fee");
    QTest::addColumn<qint64>("fen");
    QTest::newRow("whole") << 12.0 << qint64(1200);
    QTest::newRow("below a half") << 1.005 << qint64(100);  // 1.00499999999999989...
    QTest::newRow("tie to even, down") << 0.125 << qint64(12);
    QTest::newRow("tie to even, up") << 0.375 << qint64(38);
    QTest::newRow("negative tie") << -0.125 << qint64(-12);
    // The double nearest to 2.675 lies just under it, but multiplied by 100 in double arithmetic
    // it becomes exactly 267.5, which would round to 268. This row fails if the conversion
    // multiplies first and rounds afterwards.
    QTest::newRow("2.675 is below") << 2.675 << qint64(267);
    QTest::newRow("large") << 12345678.91 << qint64(1234567891);
  }
  void feeToFen() {
    QFETCH(double, fee);
    QFETCH(qint64, fen);
    // The qualifier is needed because the slot of the same name hides the function.
    QCOMPARE(accounts::feeToFen(fee), fen);
  }

  void amounts_data() {
    QTest::addColumn<QString>("text");
    // Since -1 marks a refusal, an accepted amount of -0.01 cannot be a row of this table.
    QTest::addColumn<qint64>("fen");  // -1: refused
    QTest::newRow("yuan") << "12" << qint64(1200);
    QTest::newRow("one decimal") << "-3.5" << qint64(-350);
    QTest::newRow("fen") << "+0.05" << qint64(5);
    QTest::newRow("blanks") << " 7.20 " << qint64(720);
    QTest::newRow("three decimals") << "12.345" << qint64(-1);
    QTest::newRow("exponent") << "1e3" << qint64(-1);
    QTest::newRow("thousands") << "1,000" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("word") << "ten" << qint64(-1);
  }
  void amounts() {
    QFETCH(QString, text);
    QFETCH(qint64, fen);
    const auto got = parseAmount(text);
    if (fen == -1) {
      QVERIFY(!got);
    } else {
      // A refused text gives -1 here, which differs from fen, so the test returns before the next
      // line dereferences an empty result.
      QCOMPARE(got.value_or(-1), fen);
      // Writing the amount out and parsing it again must give the same fen, signs included.
      QCOMPARE(parseAmount(amountText(*got)).value_or(-1), fen);
    }
  }

  void closeRecordsLines() {
    test::BillingFixture fx;
    fx.addGroup("staff", "alice");
    fx.addGroup("staff", "bob");
    setOutput(fx.db, {{"alice", 12.345}, {"bob", 0.125}});
    Ledger ledger(fx.db);
    // The closing time is passed in, so the test does not depend on the clock.
    const qint64 id = ledger.close(month(1), "op", QDateTime(QDate(2026, 2, 1), QTime(9, 0)));
    Statement st = fx.db.prepare(QStringLiteral(
        "SELECT Name, GroupName, FeeFen, TotalSent, TotalRecvd, TotalConnect FROM ledger"
        " WHERE ClosingID = ?1 ORDER BY Name"));
    st.bindInt64(1, id);
    QVERIFY(st.step());
    QCOMPARE(st.text(0), "alice");
    QCOMPARE(st.text(1), "staff");
    QCOMPARE(st.int64(2), 1235);  // 12.34500000000000064 rounds up
    // The totals 10, 20 and 30 from setOutput must arrive in the ledger line unchanged.
    QCOMPARE(st.int64(3) + st.int64(4) + st.int64(5), 60);
    QVERIFY(st.step());
    QCOMPARE(st.int64(2), 12);
    QVERIFY(!st.step());
    QCOMPARE(balanceOf(fx.db, "alice"), -1235);
    QCOMPARE(ledger.find("2026-01").id, id);
  }

  // A second closing of the same period, one that overlaps, and one that
  // only touches it (as two calendar months do).
  void refusals_data() {
    QTest::addColumn<PeriodTexts>("second");
    QTest::addColumn<QString>("says");  // empty: accepted
    // The same period gets a message of its own, naming the time of the first closing, and not the
    // one for an overlap.
    QTest::newRow("same") << month(1) << "已于 2026-02-01 09:00:00 结账";
    QTest::newRow("inside") << period("2026-01-10", "00:00:00", "2026-01-20", "00:00:00") << "重叠";
    QTest::newRow("across the end")
        << period("2026-01-31", "00:00:00", "2026-02-10", "00:00:00") << "重叠";
    QTest::newRow("next month") << month(2) << "";
    // The first holds 23:59:59 and not 00:00:00: only the second holds it.
    QTest::newRow("sharing no second")
        << period("2026-01-31", "23:59:59", "2026-02-01", "00:00:01") << "";
    // A start of 23:59:58 is itself outside, so the first second held is 23:59:59, the last one of
    // January.
    QTest::newRow("sharing one second")
        << period("2026-01-31", "23:59:58", "2026-02-01", "00:00:01") << "重叠";
    QTest::newRow("bad field") << period("2026-13-40", "00:00:00", "2026-02-01", "00:00:00")
                               << "无法结账";
  }
  void refusals() {
    QFETCH(PeriodTexts, second);
    QFETCH(QString, says);
    test::BillingFixture fx;
    fx.addGroup("staff", "alice");
    setOutput(fx.db, {{"alice", 5}});
    Ledger ledger(fx.db);
    ledger.close(month(1), "op", QDateTime(QDate(2026, 2, 1), QTime(9, 0)));
    try {
      ledger.close(second, "op");
      QVERIFY2(says.isEmpty(), "the closing was not refused");
      // The output table still holds the fee of 5, so an accepted second closing charges it again:
      // -500 - 500 = -1000.
      QCOMPARE(balanceOf(fx.db, "alice"), -1000);
    } catch (const AccountsError& e) {
      QVERIFY2(!says.isEmpty(), qPrintable(e.message()));
      QVERIFY2(e.message().contains(says), qPrintable(e.message()));
      QCOMPARE(balanceOf(fx.db, "alice"), -500);  // nothing of the refused one
    }
  }

  void reopen() {
    test::BillingFixture fx;
    fx.addGroup("staff", "alice");
    setOutput(fx.db, {{"alice", 5}});
    Ledger ledger(fx.db);
    const qint64 first = ledger.close(month(1), "op");
    ledger.reopen(ledger.find("2026-01").id, "boss");
    // The charge is gone but alice is still listed, with 0.
    QCOMPARE(balanceOf(fx.db, "alice"), 0);
    QVERIFY_THROWS_EXCEPTION(AccountsError, ledger.reopen(first, "boss"));
    QVERIFY_THROWS_EXCEPTION(AccountsError, ledger.find("2026-01"));
    // Billed again with another result, the period closes again.
    setOutput(fx.db, {{"alice", 7}});
    const qint64 second = ledger.close(month(1), "op");
    // The log refers to closings by id, so a period closed again must get a new one, or its
    // entries would mix with those of the reopened closing.
    QVERIFY(second != first);
    QCOMPARE(balanceOf(fx.db, "alice"), -700);
    Statement log = fx.db.prepare(
        QStringLiteral("SELECT group_concat(ClosingID || Action || By, ' ') FROM closinglog"));
    QVERIFY(log.step());
    // With ids 1 and 2 the text is "1closeop 1reopenboss 2closeop"; reopening adds an entry and
    // leaves the first in place.
    QCOMPARE(log.text(0),
             QStringLiteral("%1closeop %1reopenboss %2closeop").arg(first).arg(second));
  }

  void emptyOutputRefused() {
    test::BillingFixture fx;
    QVERIFY_THROWS_EXCEPTION(AccountsError, Ledger(fx.db).close(month(1), "op"));
  }

  // The name is spelled "Alice", "alice" and "ALICE" on purpose: opening balance, charges and
  // payments must all reach one member.
  void balanceAndStatement() {
    test::BillingFixture fx;
    fx.addGroup("staff", "Alice");
    fx.addGroup("staff", "bob");
    Members::setOpening(fx.db, "alice", 1000);
    setOutput(fx.db, {{"ALICE", 12.5}, {"bob", 1}});
    Ledger ledger(fx.db);
    ledger.close(month(1), "op");
    setOutput(fx.db, {{"alice", 3}});
    ledger.close(month(2), "op");
    addPayment(fx.db, {"alice", QDate(2026, 2, 1), 2000, "现金", "一月", "op"}, QDate(2026, 3, 5));
    addPayment(fx.db, {"alice", QDate(2026, 3, 2), -150, "", "多收", "op"}, QDate(2026, 3, 5));
    // opening 10.00 + 20.00 − 1.50 − 12.50 − 3.00
    QCOMPARE(balanceOf(fx.db, "alice"), 1300);
    // The second setOutput dropped bob's row, so only January's 1 yuan counts against him.
    QCOMPARE(balanceOf(fx.db, "bob"), -100);

    const auto lines = statementOf(fx.db, "alice");
    QStringList shown;
    for (const StatementLine& l : lines) {
      // Only the first word of the description is compared. The opening line has no date, which
      // prints as empty text.
      shown << QStringLiteral("%1|%2|%3|%4")
                   .arg(l.date.toString(Qt::ISODate), l.what.section(' ', 0, 0),
                        amountText(l.amount), amountText(l.balance));
    }
    // A closing carries the date of its period's end bound, not the day it was run, and comes
    // before a payment of the same day. A negative payment is shown as 冲正.
    QCOMPARE(shown, QStringList({"|期初余额|10.00|10.00", "2026-02-01|结账|-12.50|-2.50",
                                 "2026-02-01|缴费|20.00|17.50", "2026-03-01|结账|-3.00|14.50",
                                 "2026-03-02|冲正|-1.50|13.00"}));
  }
};

QTEST_GUILESS_MAIN(TestLedger)
#include "tst_ledger.moc"
