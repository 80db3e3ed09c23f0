// The report grid's figures: readable text and the exact tooltip.
#include <QTest>
#include <limits>

#include "mail/ReportFigures.h"

using namespace qiv;
using report::Figure;

Q_DECLARE_METATYPE(Figure)

class TestReportFigures : public QObject {
  Q_OBJECT

 private slots:
  void columns() {
    const struct {
      const char* column;
      Figure figure;
    } cases[] = {{"TotalFee", Figure::Fee},     {"FreeSent", Figure::Bytes},
                 {"totalrecvd", Figure::Bytes}, {"ExpensiveConnect", Figure::Milliseconds},
                 {"Name", Figure::Other},       {"No", Figure::Other},
                 {"Note", Figure::Other}};
    for (const auto& c : cases) QCOMPARE(report::figureOf(c.column), c.figure);
  }

  void readable_data() {
    QTest::addColumn<Figure>("figure");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    const qint64 max = std::numeric_limits<qint64>::max();
    QTest::newRow("fee, large") << Figure::Fee << QVariant(1558640.0) << "1558640.00"
                                << "1558640";
    QTest::newRow("fee, whole number stored") << Figure::Fee << QVariant(3LL) << "3.00"
                                              << "3";
    QTest::newRow("fee, two decimals exactly") << Figure::Fee << QVariant(0.25) << "0.25"
                                               << "";
    QTest::newRow("fee, beyond exponent form")
        << Figure::Fee << QVariant(1e20) << "100000000000000000000.00"
        << "1e+20";
    QTest::newRow("fee, text stays") << Figure::Fee << QVariant("n/a") << "n/a"
                                     << "";
    QTest::newRow("fee, Null") << Figure::Fee << QVariant() << ""
                               << "";
    QTest::newRow("bytes, none") << Figure::Bytes << QVariant(0LL) << "0 B"
                                 << "0 字节";
    QTest::newRow("bytes, under 1 KiB") << Figure::Bytes << QVariant(1023LL) << "1023 B"
                                        << "1023 字节";
    QTest::newRow("bytes, 1 KiB") << Figure::Bytes << QVariant(1024LL) << "1.00 KiB"
                                  << "1024 字节";
    QTest::newRow("bytes, just under 1 MiB") << Figure::Bytes << QVariant(1048575LL) << "1.00 MiB"
                                             << "1048575 字节";
    QTest::newRow("bytes, 64-bit largest") << Figure::Bytes << QVariant(max) << "8.00 EiB"
                                           << "9223372036854775807 字节";
    QTest::newRow("time, none") << Figure::Milliseconds << QVariant(0LL) << "0:00:00"
                                << "0 毫秒";
    QTest::newRow("time, under half a second")
        << Figure::Milliseconds << QVariant(499LL) << "0:00:00"
        << "499 毫秒";
    QTest::newRow("time, half a second") << Figure::Milliseconds << QVariant(500LL) << "0:00:01"
                                         << "500 毫秒";
    QTest::newRow("time, one day") << Figure::Milliseconds << QVariant(86400000LL) << "24:00:00"
                                   << "86400000 毫秒";
    QTest::newRow("time, 64-bit largest")
        << Figure::Milliseconds << QVariant(max) << "2562047788015:12:56"
        << "9223372036854775807 毫秒";
    QTest::newRow("other, text") << Figure::Other << QVariant("a,b") << "a,b"
                                 << "";
    QTest::newRow("other, number") << Figure::Other << QVariant(12LL) << "12"
                                   << "";
  }
  void readable() {
    QFETCH(Figure, figure);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QFETCH(QString, tip);
    QCOMPARE(report::readable(figure, value), text);
    QCOMPARE(report::exactTip(figure, value), tip);
  }

  // The exact form reads back to the same value.
  void exactReadsBack() {
    for (double d : {0.1, 1558640.125, 1e300, -2.5, 5e-324}) {
      QCOMPARE(report::exact(d).toDouble(), d);
    }
    QCOMPARE(report::exact(0.1), QString("0.1"));
    QCOMPARE(report::exact(QVariant(-42LL)), QString("-42"));
  }
};

QTEST_MAIN(TestReportFigures)
#include "tst_reportfigures.moc"
