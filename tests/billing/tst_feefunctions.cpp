// Date recognition, CompTime, CompIP, typeop, TimeToMs and ByteValue.
#include <QTest>

#include "billing/DateText.h"
#include "billing/FeeFunctions.h"

using namespace qiv;

// Runs tables of inputs and expected results through the date, time, address and byte count
// functions that billing is built on. Date values are doubles: the whole part counts days from
// 1899-12-30 and the fraction is the time of day, so 0.5 is noon. Functions that read text report
// failure apart from the value, since 0 is itself a valid date, time and byte count. The functions
// are called directly, and no row depends on another.
class TstFeeFunctions : public QObject {
  Q_OBJECT

 private slots:
  void recognizeDate_data();
  void recognizeDate();
  void storedForms();
  void compTime_data();
  void compTime();
  void compIP_data();
  void compIP();
  void typeop_data();
  void typeop();
  void timeToMs_data();
  void timeToMs();
  void byteValue_data();
  void byteValue();
};

// One second as a fraction of a day. For example, 8:30 is 30600 seconds, or about 0.354.
static const double kSec = 1.0 / 86400;

void TstFeeFunctions::recognizeDate_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("valid");
  QTest::addColumn<double>("value");
  // 2024-03-05 is day 45356 counted from 1899-12-30.
  const double d = 45356;
  QTest::newRow("iso") << "2024-03-05" << true << d;
  QTest::newRow("no zeros") << "2024-3-5" << true << d;
  QTest::newRow("slashes") << "2024/3/05" << true << d;
  QTest::newRow("dots") << "2024.03.5" << true << d;
  QTest::newRow("chinese") << "2024年3月5日" << true << d;
  QTest::newRow("blanks around") << "  2024-03-05 \t" << true << d;
  QTest::newRow("epoch") << "1899-12-30" << true << 0.0;
  // The earliest year in the table that is accepted; year 99 is refused further down. The expected
  // number comes from dayNumber().
  QTest::newRow("year 100") << "100-1-1" << true << double(dayNumber(100, 1, 1));
  // From 29 February to 5 March 2024 is five days, so the value is 45351.
  QTest::newRow("leap day") << "2024-2-29" << true << d - 5;
  QTest::newRow("time hm") << "8:30" << true << (8 * 3600 + 30 * 60) * kSec;
  QTest::newRow("time hms") << "23:59:59" << true << 86399 * kSec;
  QTest::newRow("midnight") << "0:00" << true << 0.0;
  QTest::newRow("date and time") << "2024-03-05 08:00" << true << d + 8 * 3600 * kSec;
  QTest::newRow("date T time") << "2024-03-05T08:00:01" << true << d + 28801 * kSec;
  // More than one blank may stand between date and time, but the T form in the row above takes
  // none around it.
  QTest::newRow("chinese and time") << "2024年3月5日  8:00" << true << d + 8 * 3600 * kSec;
  QTest::newRow("empty") << "" << false << 0.0;
  QTest::newRow("blanks") << "   " << false << 0.0;
  QTest::newRow("word") << "today" << false << 0.0;
  QTest::newRow("not leap") << "2023-2-29" << false << 0.0;
  QTest::newRow("month 13") << "2024-13-1" << false << 0.0;
  QTest::newRow("day 0") << "2024-1-0" << false << 0.0;
  QTest::newRow("year 99") << "99-1-1" << false << 0.0;
  QTest::newRow("mixed separators") << "2024-3/5" << false << 0.0;
  QTest::newRow("hour 24") << "24:00" << false << 0.0;
  QTest::newRow("minute 60") << "8:60" << false << 0.0;
  // The hour may have one digit, as in 8:30, but the minute needs two.
  QTest::newRow("one-digit minute") << "8:5" << false << 0.0;
  QTest::newRow("no blank before time") << "2024-03-0508:00" << false << 0.0;
  QTest::newRow("T with blanks") << "2024-03-05 T 08:00" << false << 0.0;
  QTest::newRow("trailing text") << "8:00 pm" << false << 0.0;
  // This is the day number of 2024-03-05, yet bare digits are not taken as a date.
  QTest::newRow("number") << "45356" << false << 0.0;
}

void TstFeeFunctions::recognizeDate() {
  QFETCH(QString, text);
  QFETCH(bool, valid);
  QFETCH(double, value);
  // The qualifier is needed because the test slot has the same name and would hide the function.
  // The same holds for typeop() below.
  const auto v = qiv::recognizeDate(text);
  QCOMPARE(v.has_value(), valid);
  // Doubles are compared with a relative tolerance, which near 45356 is a few milliseconds and so
  // still tells seconds apart. An expected 0.0 has to match exactly.
  if (valid) QCOMPARE(*v, value);
}

// The stored forms have fixed width with leading zeros and are read from a pointer and a length.
// They yield whole numbers, days for a date and seconds since midnight for a time, so 23:59:59
// gives 86399.
void TstFeeFunctions::storedForms() {
  int v = 0;
  QVERIFY(parseStoredDate("2024-03-05", 10, &v));
  QCOMPARE(v, 45356);
  QVERIFY(!parseStoredDate("2024-02-30", 10, &v));
  // The length 8 is correct for this text; it is refused because month and day lack their leading
  // zeros.
  QVERIFY(!parseStoredDate("2024-3-5", 8, &v));
  QVERIFY(parseStoredTime("23:59:59", 8, &v));
  QCOMPARE(v, 86399);
  QVERIFY(!parseStoredTime("24:00:00", 8, &v));
  // Any other form falls back to the date recognition.
  QCOMPARE(*dateValueOfText("2024/3/5", 8), 45356.0);
  QVERIFY(!dateValueOfText("x", 1));
}

// The result is 0 for equal moments, 1 if the first date and time are later and 2 if they are
// earlier. Times count only when the dates are equal: day 101 at 0:00 is later than day 100 at
// 23:00.
void TstFeeFunctions::compTime_data() {
  QTest::addColumn<double>("bd");
  QTest::addColumn<double>("bt");
  QTest::addColumn<double>("ld");
  QTest::addColumn<double>("lt");
  QTest::addColumn<int>("result");
  const double h = 3600 * kSec;
  QTest::newRow("equal") << 100.0 << 8 * h << 100.0 << 8 * h << 0;
  QTest::newRow("bound later by a second") << 100.0 << 8 * h + kSec << 100.0 << 8 * h << 1;
  QTest::newRow("bound earlier by a second") << 100.0 << 8 * h - kSec << 100.0 << 8 * h << 2;
  QTest::newRow("date decides over time") << 101.0 << 0.0 << 100.0 << 23 * h << 1;
  QTest::newRow("earlier date, later time") << 99.0 << 23 * h << 100.0 << 0.0 << 2;
}

void TstFeeFunctions::compTime() {
  QFETCH(double, bd);
  QFETCH(double, bt);
  QFETCH(double, ld);
  QFETCH(double, lt);
  QFETCH(int, result);
  QCOMPARE(int(CompTime(bd, bt, ld, lt)), result);
}

// The result is 0 for equal addresses, 1 if src is higher, 2 if it is lower and -1 if a part
// cannot be read.
void TstFeeFunctions::compIP_data() {
  QTest::addColumn<QString>("src");
  QTest::addColumn<QString>("des");
  QTest::addColumn<int>("result");
  QTest::newRow("equal") << "10.0.0.1"
                         << "10.0.0.1" << 0;
  QTest::newRow("numbers, not text") << "10.0.0.10"
                                     << "10.0.0.9" << 1;
  QTest::newRow("third part decides") << "1.2.3.4"
                                      << "1.2.4.0" << 2;
  QTest::newRow("first part decides") << "11.0.0.0"
                                      << "10.255.255.255" << 1;
  QTest::newRow("zero and max") << "0.0.0.0"
                                << "255.255.255.255" << 2;
  // Fewer than four parts: the text is read again from its beginning.
  QTest::newRow("one part") << "10"
                            << "10.10.10.10" << 0;
  QTest::newRow("two parts") << "10.0"
                             << "10.0.10.0" << 0;
  QTest::newRow("three parts") << "1.2.3"
                               << "1.2.3.1" << 0;
  QTest::newRow("three parts smaller") << "1.2.3"
                                       << "1.2.3.2" << 2;
  QTest::newRow("fifth part ignored") << "1.2.3.4.9"
                                      << "1.2.3.4" << 0;
  QTest::newRow("blanks around parts") << " 10. 0.0.1"
                                       << "10.0.0.1" << 0;
  // An empty part is an error and does not count as 0.
  QTest::newRow("empty part") << "10..0.1"
                              << "10.0.0.1" << -1;
  QTest::newRow("letters") << "a.b.c.d"
                           << "10.0.0.1" << -1;
  // 40000 is above 32767, the largest signed 16-bit number.
  QTest::newRow("beyond 16 bits") << "40000.0.0.0"
                                  << "10.0.0.1" << -1;
}

void TstFeeFunctions::compIP() {
  QFETCH(QString, src);
  QFETCH(QString, des);
  QFETCH(int, result);
  QCOMPARE(int(CompIP(src, des)), result);
  // Swapping the arguments must turn 1 into 2 and 2 into 1, which 3 - result expresses. Equal and
  // unreadable pairs are left out, as that formula does not fit them.
  if (result == 1 || result == 2) QCOMPARE(int(CompIP(des, src)), 3 - result);
}

void TstFeeFunctions::typeop_data() {
  QTest::addColumn<int>("tp");
  QTest::addColumn<QString>("label");
  QTest::newRow("cheap") << 1 << "廉价地址";
  QTest::newRow("free") << 2 << "免费地址";
  QTest::newRow("expensive") << 3 << "收费地址";
  QTest::newRow("0") << 0 << QString();
  QTest::newRow("4") << 4 << QString();
  QTest::newRow("-1") << -1 << QString();
}

void TstFeeFunctions::typeop() {
  QFETCH(int, tp);
  QFETCH(QString, label);
  const QString got = qiv::typeop(qint16(tp));
  QCOMPARE(got, label);
  // QCOMPARE treats a null and an empty QString as equal, so null is compared separately. A type
  // outside 1 to 3 must give a null string.
  QCOMPARE(got.isNull(), label.isNull());
}

void TstFeeFunctions::timeToMs_data() {
  QTest::addColumn<double>("value");
  QTest::addColumn<int>("ms");
  QTest::newRow("midnight") << 0.0 << 0;
  QTest::newRow("10:30") << (10 * 3600 + 1800) * kSec << 37'800'000;
  QTest::newRow("last second") << 86399 * kSec << 86'399'000;
  // The 45356 whole days are dropped and the remaining hour gives 3600000.
  QTest::newRow("date part ignored") << 45356 + 3600 * kSec << 3'600'000;
}

void TstFeeFunctions::timeToMs() {
  QFETCH(double, value);
  QFETCH(int, ms);
  // Most multiples of kSec have no exact binary form and can fall just short of a whole
  // millisecond, so plain truncation could come out one too low.
  QCOMPARE(TimeToMs(value), ms);
}

// A single dash stands for zero bytes, while empty text and two dashes are not numbers at all.
void TstFeeFunctions::byteValue_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("valid");
  QTest::addColumn<qint64>("value");
  QTest::newRow("dash") << "-" << true << qint64(0);
  QTest::newRow("number") << "1234" << true << qint64(1234);
  // Above 2147483647, the signed 32-bit maximum, so the value must be carried in 64 bits
  // throughout.
  QTest::newRow("beyond 32 bits") << "3000000000" << true << qint64(3'000'000'000);
  QTest::newRow("blanks") << " 12 " << true << qint64(12);
  QTest::newRow("empty") << "" << false << qint64(0);
  QTest::newRow("two dashes") << "--" << false << qint64(0);
  QTest::newRow("fraction") << "1.5" << false << qint64(0);
  // Twenty digits exceed the signed 64-bit range; the result is no value rather than a clipped
  // one.
  QTest::newRow("beyond 64 bits") << "99999999999999999999" << false << qint64(0);
}

void TstFeeFunctions::byteValue() {
  QFETCH(QString, text);
  QFETCH(bool, valid);
  QFETCH(qint64, value);
  const auto v = ByteValue(text);
  QCOMPARE(v.has_value(), valid);
  if (valid) QCOMPARE(*v, value);
  const QByteArray utf8 = text.toUtf8();
  // The overload taking a pointer and a length must agree with the QString one. Whole optionals
  // are compared, so both must also refuse the same texts.
  QCOMPARE(ByteValue(utf8.constData(), int(utf8.size())), v);
}

// No application object is created, since these functions need neither widgets nor an event loop.
QTEST_APPLESS_MAIN(TstFeeFunctions)
#include "tst_feefunctions.moc"
