/*
 * Checks the text of a bill as one string: settings are written and rows inserted, then
 * generateBillText() runs on a recordset and its result is split at CR LF and compared line by
 * line, blanks included. ExpandFmt(), which fills placeholders such as those of the heading, and
 * roundFee(), which rounds the fees, are also tested alone. init() gives a new environment and
 * database before each test and each data row, so the tests can rely on settings being absent
 * until they write them. A function ending in _data supplies the rows that the test of the same
 * name fetches by column name.
 */
#include <QElapsedTimer>
#include <QTest>

#include "mail/BillText.h"
#include "mail/ExpandFmt.h"
#include "store/Database.h"
#include "store/Recordset.h"
#include "store/Settings.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

struct Row {
  const char* group;  // nullptr: no group
  const char* name;
  qint64 base;  // counters are base, base+1, ... base+11
  double fee;
};

// Inserts the rows through one prepared statement, reset before the next values are bound. A null
// group is bound as SQL NULL and "" as an empty string, so both kinds reach the table.
void addRows(Database& db, const QList<Row>& rows) {
  Statement st = db.prepare(
      "INSERT INTO output (GroupName, Name, FreeSent, FreeRecvd, FreeConnect, CheapSent,"
      " CheapRecvd, CheapConnect, ExpensiveSent, ExpensiveRecvd, ExpensiveConnect, TotalSent,"
      " TotalRecvd, TotalConnect, TotalFee) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  for (const Row& r : rows) {
    st.reset();
    st.bind(1, r.group ? QVariant(QString::fromUtf8(r.group)) : QVariant());
    st.bindText(2, QString::fromUtf8(r.name));
    for (int i = 0; i < 12; ++i) st.bindInt64(3 + i, r.base + i);
    st.bindDouble(15, r.fee);
    st.run();
  }
}

// Expected text of a row's twelve counters. Each number is followed by a fixed count of blanks,
// not padded to a width: counters(100) starts with 100, six blanks, 101, five blanks. The last
// three blanks lead up to the fee.
QString counters(qint64 base) {
  const int spaces[12] = {6, 5, 5, 6, 5, 5, 5, 5, 5, 5, 3, 3};
  QString s;
  for (int i = 0; i < 12; ++i) s += QString::number(base + i) + QString(spaces[i], ' ');
  return s;
}

const QString kHeader =
    "序号  组名  姓名  免费发送  免费接收  免费连接  廉价发送  廉价接收  廉价连接  计费发送  "
    "计费接收  计费连接  总发送  总接收  总连接  总费用  备注";

}  // namespace

class TestBillText : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    db_ = std::make_unique<Database>(Database::open(env_->databasePath()));
  }
  // Reverse order of init(): the database is closed before the environment that gave its path goes
  // away.
  void cleanup() {
    db_.reset();
    env_.reset();
  }

  void expandFmt_data() {
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<QString>("expected");
    // Three pairs of marks side by side: the second mark closes T1 and the third opens n. The
    // stored value of n is a backslash and an n, and it comes out as one carriage return.
    QTest::newRow("value, carriage return, start date") << "%T1%%n%%sdate%"
                                                        << "ABC\r2024-03-01";
    // sdate and edate are read from the entry "date" of the sections "startup" and "end", whatever
    // the case of their letters.
    QTest::newRow("upper-case period keys") << "%SDATE%..%EDate%"
                                            << "2024-03-01..2024-03-31";
    QTest::newRow("no placeholder") << "plain text, no marks"
                                    << "plain text, no marks";
    QTest::newRow("empty template") << ""
                                    << "";
    QTest::newRow("missing key") << "[%nosuch%]"
                                 << "[没找着]";
    // Two marks in a row are an empty key that is not found, not an escaped percent sign.
    QTest::newRow("empty key") << "a%%b"
                               << "a没找着b";
    QTest::newRow("text around placeholders") << "Bill %T1% from %sdate%."
                                              << "Bill ABC from 2024-03-01.";
    QTest::newRow("tab value") << "x%t%y"
                               << "x    y";
    // The replacement needs the whole value to be \t; inside a longer value the two characters
    // stay.
    QTest::newRow("value only containing \\t") << "%tt%"
                                               << "a\\tb";
    QTest::newRow("case-sensitive \\T") << "%bigT%"
                                        << "\\T";
    QTest::newRow("key with blanks") << "%two words%"
                                     << "spaced";
    QTest::newRow("key names ignore case") << "%t1%"
                                           << "ABC";
    QTest::newRow("inserted marks not expanded in one pass") << "%T2%"
                                                             << "%T1%";
    QTest::newRow("opening mark without closing one") << "a%T1%b%c"
                                                      << "aABCb%c";
    QTest::newRow("lone mark") << "100%"
                               << "100%";
  }
  void expandFmt() {
    QFETCH(QString, tmpl);
    QFETCH(QString, expected);
    WriteSetting("qiv", "system", "T1", "ABC");
    WriteSetting("qiv", "system", "n", "\\n");
    WriteSetting("qiv", "system", "t", "\\t");
    WriteSetting("qiv", "system", "tt", "a\\tb");
    WriteSetting("qiv", "system", "bigT", "\\T");
    WriteSetting("qiv", "system", "two words", "spaced");
    WriteSetting("qiv", "system", "T2", "%T1%");
    WriteSetting("qiv", "startup", "date", "2024-03-01");
    WriteSetting("qiv", "end", "date", "2024-03-31");
    QCOMPARE(ExpandFmt(tmpl), expected);
  }

  // With no dates under "startup" and "end", both period keys are not found. The sdate entry of
  // the section "system" is not used in their place.
  void periodKeysBeforeAnyBilling() {
    // "\n" is a substitution of the section "system" only.
    WriteSetting("qiv", "system", "sdate", "\\n");
    QCOMPARE(ExpandFmt("%sdate%/%edate%"), QString("没找着/没找着"));
  }

  void layoutSpacesCaseRoundingAndTotals() {
    WriteSetting("qiv", "system", "title", "Bill %T1%%n%%sdate%");
    WriteSetting("qiv", "system", "T1", "ACME");
    WriteSetting("qiv", "system", "n", "\\n");
    WriteSetting("qiv", "startup", "date", "2024-03-01");
    // The rows cover mixed case, which the bill lowers, and a NULL and an empty group, which both
    // leave the group cell empty. The fees are halves: 2.5 gives 2, 3.5 gives 4, and -0.5 gives 0
    // without a minus sign.
    addRows(*db_, {{"Staff", "Alice", 1, 2.5}, {nullptr, "BOB", 100, 3.5}, {"", "carol", 0, -0.5}});
    Recordset rs(*db_, "Output", RecordsetType::Dynaset);
    const QString text = generateBillText(rs);
    QVERIFY(rs.allFetched());
    const QStringList lines = text.split("\r\n");
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QString("Bill ACME\r2024-03-01"));
    QCOMPARE(lines[1], kHeader);
    QCOMPARE(lines[2], "1     staff  alice     " + counters(1) + "2   **");
    QCOMPARE(lines[3], "2       bob     " + counters(100) + "4   **");
    QCOMPARE(lines[4], "3       carol     " + counters(0) + "0   **");
    // Sums of each column: base 101 over the three rows, fee 2 + 4 + 0.
    QString sums;
    const int spaces[12] = {6, 5, 5, 6, 5, 5, 5, 5, 5, 5, 3, 3};
    // Column i adds 1+i, 100+i and 0+i, so the last one, i = 11, is 12 + 111 + 11 = 134.
    for (int i = 0; i < 12; ++i) sums += QString::number(101 + 3 * i) + QString(spaces[i], ' ');
    QCOMPARE(lines[5], "4     Total  Total     " + sums + "6   **");
    QVERIFY(!text.endsWith("\r\n"));

    // A second generation starts over: the same text once.
    QCOMPARE(generateBillText(rs), text);
  }

  // A stored name with a line break in it (from an older import, a grid
  // edit or another program) must not forge a line of the bill.
  void controlCharactersOfNamesShownEscaped() {
    addRows(*db_, {{"Staff\t", "eve\r\n99     total  total     0 0", 1, 1.0},
                   {"x\x7f", "nul\x01", 2, 1.0}});
    Recordset rs(*db_, "Output", RecordsetType::Dynaset);
    const QStringList lines = generateBillText(rs).split("\r\n");
    QCOMPARE(lines.size(), 5);
    // Letters are lowered but the escapes keep upper-case hex digits. CR LF in the name becomes
    // %0D%0A, so the forged total stays inside the name of row 1.
    QCOMPARE(lines[2],
             "1     staff%09  eve%0D%0A99     total  total     0 0     " + counters(1) + "1   **");
    QVERIFY(lines[3].startsWith("2     x%7F  nul%01     "));
    for (const QString& l : lines.mid(1)) {
      for (QChar c : l) QVERIFY(c.unicode() >= 0x20 && c.unicode() != 0x7f);
    }
  }

  // One counter of 3000000000 is already past the signed 32-bit range, and the sum of 6000000000
  // is past the unsigned one.
  void sumsBeyond32Bits() {
    addRows(*db_, {{"g", "a", 3'000'000'000, 0.4}, {"g", "b", 3'000'000'000, 1e10 + 0.5}});
    Recordset rs(*db_, "output", RecordsetType::Dynaset);
    const QStringList lines = generateBillText(rs).split("\r\n");
    QVERIFY(lines[4].startsWith("3     Total  Total     6000000000      6000000002     "));
    QVERIFY(lines[3].endsWith("   10000000000   **"));
    // Fees are rounded first and added afterwards: 0.4 gives 0 and 10000000000.5 gives the even
    // 10000000000. Adding first would give 10000000000.9 and a total of 10000000001.
    QVERIFY(lines[4].endsWith("   10000000000   **"));
  }

  void sumsStopAtThe64BitLimits() {
    const qint64 top = std::numeric_limits<qint64>::max();
    // Base top - 11 puts the twelfth counter exactly at the 64-bit maximum, so addRows() itself
    // does not overflow. The sum of two such rows must stop at the maximum; in the first column a
    // wrapped sum would be -24.
    addRows(*db_, {{"g", "a", top - 11, 1e300}, {"g", "b", top - 11, 1e300}});
    Recordset rs(*db_, "output", RecordsetType::Dynaset);
    const QStringList lines = generateBillText(rs).split("\r\n");
    const QString max = QString::number(top);
    QVERIFY(lines[4].startsWith("3     Total  Total     " + max + "      " + max + "     "));
    QVERIFY(lines[4].endsWith("   " + max + "   " + max + "   **"));
  }

  void headingTakesOneSecondPass_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("heading");
    QTest::newRow("value naming a placeholder") << "[%T2%]"
                                                << "[ABC]";
    // %T3% gives %T2%, then %T1%, and the text is left there.
    QTest::newRow("no third pass") << "%T3%"
                                   << "%T1%";
  }
  void headingTakesOneSecondPass() {
    QFETCH(QString, title);
    QFETCH(QString, heading);
    WriteSetting("qiv", "system", "T1", "ABC");
    WriteSetting("qiv", "system", "T2", "%T1%");
    WriteSetting("qiv", "system", "T3", "%T2%");
    WriteSetting("qiv", "system", "title", title);
    Recordset rs(*db_, "Output", RecordsetType::Dynaset);
    QCOMPARE(generateBillText(rs).split("\r\n").at(0), heading);
  }

  // A heading that would pass 1 MiB stops the generation at once, with a
  // message naming the setting, instead of building gigabytes first.
  void headingGrowthIsBounded_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<qsizetype>("size");  // of the heading; -1: refused
    // The first pass alone would give 3000 times 9000 characters, 27 million; the second would
    // reach 27 thousand million.
    QTest::newRow("bomb over two passes")
        << QString("%a%").repeated(3000) << QString("%b%").repeated(3000)
        << QString("X").repeated(3000) << qsizetype(-1);
    QTest::newRow("first pass too large")
        << QString("%b%").repeated(400) << "" << QString("X").repeated(3000) << qsizetype(-1);
    QTest::newRow("a template of its own too large") << QString("x").repeated((1 << 20) + 1) << ""
                                                     << "" << qsizetype(-1);
    // 350000 characters, but at three bytes each in UTF-8 they make 1050000 bytes, over the
    // 1048576 of 1 MiB.
    QTest::newRow("counted in UTF-8 bytes")
        << QString("%b%").repeated(1000) << "" << QString("计").repeated(350) << qsizetype(-1);
    // 256 times 1024 times 4 is exactly 1048576 bytes, and that is accepted; the text between the
    // passes has 786432.
    QTest::newRow("just under the limit")
        << QString("%a%").repeated(256) << QString("%b%").repeated(1024) << QString("X").repeated(4)
        << qsizetype(1 << 20);
  }
  void headingGrowthIsBounded() {
    QFETCH(QString, title);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(qsizetype, size);
    WriteSetting("qiv", "system", "title", title);
    WriteSetting("qiv", "system", "a", a);
    WriteSetting("qiv", "system", "b", b);
    Recordset rs(*db_, "Output", RecordsetType::Dynaset);
    QElapsedTimer took;
    took.start();
    try {
      // When a refusal is expected but a text comes back, the size check below fails, as no size
      // equals -1.
      const QString text = generateBillText(rs);
      QCOMPARE(text.split("\r\n").at(0).toUtf8().size(), size);
    } catch (const SettingsError& e) {
      QCOMPARE(size, qsizetype(-1));
      QVERIFY2(e.message().contains("system") && e.message().contains("title") &&
                   e.message().contains("1 MiB"),
               qPrintable(e.message()));
    }
    // Seconds, not minutes: nothing near the full size is ever built.
    QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
  }

  // No title is set and there are no rows: the empty heading keeps its line, and the total takes
  // number 1 with zeros in its columns.
  void emptyRecordSet() {
    Recordset rs(*db_, "Output", RecordsetType::Dynaset);
    const QStringList lines = generateBillText(rs).split("\r\n");
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QString());
    QCOMPARE(lines[1], kHeader);
    QCOMPARE(lines[2],
             QString("1     Total  Total     0      0     0     0      0     0     0     0     "
                     "0     0     0   0   0   **"));
  }

  void followsSortAndFilter() {
    addRows(*db_, {{"a", "u1", 1, 1}, {"b", "u2", 2, 2}, {"a", "u3", 3, 3}});
    Recordset all(*db_, "Output", RecordsetType::Dynaset);
    Recordset filtered = all.withFilter("GroupName = 'a'");
    // The sort is added to the filtered set and must keep its filter, so the row of group b takes
    // no part in order, numbering or totals: 3 + 1 is 4 for both the counter and the fee.
    Recordset sorted = filtered.withSort("[Name] desc");
    const QStringList lines = generateBillText(sorted).split("\r\n");
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines[2].startsWith("1     a  u3     3      "));
    QVERIFY(lines[3].startsWith("2     a  u1     1      "));
    QVERIFY(lines[4].startsWith("3     Total  Total     4      "));
    QVERIFY(lines[4].endsWith("   4   **"));
  }

  void roundingHalvesToEven_data() {
    QTest::addColumn<double>("fee");
    QTest::addColumn<qint64>("rounded");
    QTest::newRow("2.5") << 2.5 << qint64(2);
    QTest::newRow("3.5") << 3.5 << qint64(4);
    QTest::newRow("-2.5") << -2.5 << qint64(-2);
    QTest::newRow("2.51") << 2.51 << qint64(3);
    QTest::newRow("40000.4") << 40000.4 << qint64(40000);
    QTest::newRow("huge") << 1e300 << std::numeric_limits<qint64>::max();
    QTest::newRow("nan") << std::nan("") << qint64(0);
  }
  void roundingHalvesToEven() {
    QFETCH(double, fee);
    QFETCH(qint64, rounded);
    QCOMPARE(roundFee(fee), rounded);
  }

 private:
  std::unique_ptr<test::TestEnv> env_;
  std::unique_ptr<Database> db_;
};

QTEST_GUILESS_MAIN(TestBillText)
#include "tst_billtext.moc"
