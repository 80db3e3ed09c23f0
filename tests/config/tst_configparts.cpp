// The pieces of the configuration loader on their own: line classification,
// line splitting and decoding, fields, whole numbers and clock numbers.
#include <QTest>

#include "config/ConfigLine.h"
#include "config/ConfigText.h"
#include "config/Fields.h"
#include "config/Numbers.h"
#include "tests/support/ScriptedPrompter.h"

using namespace qiv;
using Kind = ConfigLine::Kind;

// Lets Kind be used as a column of test data. The macro has to stand outside any namespace and
// before the first use of the type in addColumn.
Q_DECLARE_METATYPE(qiv::ConfigLine::Kind)

class TestConfigParts : public QObject {
  Q_OBJECT

 private slots:
  void classify_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("a");  // section name, or key
    QTest::addColumn<QString>("b");  // value

    QTest::newRow("empty") << "" << Kind::Blank << ""
                           << "";
    QTest::newRow("spaces only") << "    " << Kind::Blank << ""
                                 << "";
    // Blanks are stripped and tabs are not, so this line has content, and that content has no
    // equals sign.
    QTest::newRow("tab is not stripped") << "\t" << Kind::NoEquals << ""
                                         << "";
    QTest::newRow("header") << "[Cheap]" << Kind::Section << "Cheap"
                            << "";
    QTest::newRow("header with blanks around") << "  [free]  " << Kind::Section << "free"
                                               << "";
    QTest::newRow("blanks inside brackets kept") << "[ free ]" << Kind::Section << " free "
                                                 << "";
    // The last character is cut without a look at what it is: "[cheap]" would lose its bracket,
    // "[cheap" loses the p.
    QTest::newRow("last character dropped") << "[cheap" << Kind::Section << "chea"
                                            << "";
    QTest::newRow("empty brackets") << "[]" << Kind::Section << ""
                                    << "";
    // Nothing is left after the opening bracket, so there is no last character to drop and the
    // name is empty.
    QTest::newRow("lone bracket") << "[" << Kind::Section << ""
                                  << "";
    // The bracket is looked at before the equals sign, so this is no key called [a.
    QTest::newRow("header wins over equals") << "[a=b]" << Kind::Section << "a=b"
                                             << "";
    QTest::newRow("comment") << "// note" << Kind::Comment << ""
                             << "";
    QTest::newRow("indented comment") << "   // note" << Kind::Comment << ""
                                      << "";
    QTest::newRow("comment with equals") << "//a=b" << Kind::Comment << ""
                                         << "";
    QTest::newRow("single slash") << "/" << Kind::BadComment << ""
                                  << "";
    // A single leading slash makes the line a bad comment even though it has an equals sign; it is
    // not taken as the key /x.
    QTest::newRow("slash text") << "/x=1" << Kind::BadComment << ""
                                << "";
    QTest::newRow("slashes later are text") << "a=http://x" << Kind::Key << "a"
                                            << "http://x";
    QTest::newRow("hash without equals") << "# note" << Kind::NoEquals << ""
                                         << "";
    // Neither # nor ; starts a comment. With an equals sign such a line is an ordinary key, and
    // without one it is NoEquals.
    QTest::newRow("hash key") << "# a=b" << Kind::Key << "# a"
                              << "b";
    QTest::newRow("semicolon key") << ";x=1" << Kind::Key << ";x"
                                   << "1";
    QTest::newRow("first equals cuts") << "a=b=c" << Kind::Key << "a"
                                       << "b=c";
    QTest::newRow("empty key") << "=x" << Kind::Key << ""
                               << "x";
    QTest::newRow("empty value") << "MailHost=" << Kind::Key << "MailHost"
                                 << "";
    // Blanks are stripped at the ends of the line, not around the equals sign, so the key is "T1 "
    // with a blank at its end and the value starts with one.
    QTest::newRow("blanks at equals kept") << "T1 = Title" << Kind::Key << "T1 "
                                           << " Title";
    QTest::newRow("outer blanks stripped") << "  k=v  " << Kind::Key << "k"
                                           << "v";
    QTest::newRow("tabs kept") << "\tk=v\t" << Kind::Key << "\tk"
                               << "v\t";
    QTest::newRow("no equals") << "没有等号" << Kind::NoEquals << ""
                               << "";
  }

  void classify() {
    QFETCH(QString, line);
    QFETCH(Kind, kind);
    QFETCH(QString, a);
    QFETCH(QString, b);
    const ConfigLine c = ConfigLine::classify(line);
    QCOMPARE(c.kind, kind);
    // The texts are compared just for the kinds that carry them; for the others the columns a and
    // b are left empty and not looked at.
    if (kind == Kind::Section) QCOMPARE(c.section, a);
    if (kind == Kind::Key) {
      QCOMPARE(c.key, a);
      QCOMPARE(c.value, b);
    }
  }

  void splitLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty file") << QByteArray() << QStringList{};
    QTest::newRow("no terminator") << QByteArray("a") << QStringList{"a"};
    // A line end closes a line and does not open another, so there is no empty third line here.
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("LF") << QByteArray("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("CR") << QByteArray("a\rb") << QStringList{"a", "b"};
    // CR LF, LF and CR are one end each, which makes three empty lines before the a.
    QTest::newRow("blank lines count") << QByteArray("\r\n\n\ra") << QStringList{"", "", "", "a"};
    // Only CR followed by LF counts as one end. Here the LF ends "a" and the CR ends an empty
    // line.
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    // These bytes are not valid UTF-8 and have no byte order mark before them, so they are read as
    // code page 936.
    QTest::newRow("code page 936") << QByteArray("\xbc\xc6\xb7\xd1=1\r\n") << QStringList{"计费=1"};
    QTest::newRow("UTF-8 with BOM")
        << QByteArray("\xef\xbb\xbf\xe8\xae\xa1\xe8\xb4\xb9\n") << QStringList{"计费"};
    // The mark is not text: a file with nothing else in it has no lines, like an empty one.
    QTest::newRow("BOM alone") << QByteArray("\xef\xbb\xbf") << QStringList{};
    // What nano and vim write: UTF-8 without a byte order mark.
    QTest::newRow("UTF-8 without BOM") << QByteArray("[system]\nT1=\xe8\xae\xa1\xe8\xb4\xb9\n")
                                       << QStringList{"[system]", "T1=计费"};
    // Not UTF-8 as a whole, so code page 936 throughout, even for a line
    // that alone would pass for UTF-8.
    QTest::newRow("code page 936 with a line like UTF-8")
        << QByteArray("\xbc\xc6\n\xc3\xa9\n") << QStringList{"计", "茅"};
  }

  void splitLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    const ConfigText text(bytes);
    QStringList got;
    for (qsizetype i = 0; i < text.lineCount(); ++i) got << text.line(i).value_or("<bad>");
    QCOMPARE(got, lines);
  }

  void undecodableLineIsItsOwn() {
    // A lead byte without its trail byte spoils its line only.
    const ConfigText gbk(QByteArray("a=1\n\x81 =2\nb=\xbc\xc6\n"));
    // The bad line still counts, so the lines after it keep their numbers. Its byte 0x81 needs a
    // second byte, and a blank cannot be one.
    QCOMPARE(gbk.lineCount(), 3);
    QCOMPARE(gbk.line(0), std::optional<QString>("a=1"));
    QVERIFY(!gbk.line(1));
    QCOMPARE(gbk.line(2), std::optional<QString>("b=计"));
    const ConfigText truncated(QByteArray("\xbc"));
    QVERIFY(!truncated.line(0));
    // The mark settles on UTF-8 for the whole file. The second line would be valid in code page
    // 936, but that is not tried, so it has no value.
    const ConfigText utf8(QByteArray("\xef\xbb\xbfok\n\xbc\xc6\n"));
    QCOMPARE(utf8.line(0), std::optional<QString>("ok"));
    QVERIFY(!utf8.line(1));
  }

  void getField_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("field");

    QTest::newRow("no comma") << "abc" << 1 << "abc";
    QTest::newRow("first") << "a,b,c" << 1 << "a";
    QTest::newRow("middle") << "a,b,c" << 2 << "b";
    QTest::newRow("last") << "a,b,c" << 3 << "c";
    // Fields count from 1. One past the last is empty and causes no message, so a caller cannot
    // tell it from a field that is there but empty, as in "a,,c".
    QTest::newRow("beyond the last") << "a,b" << 3 << "";
    QTest::newRow("leading comma") << ",b" << 1 << "";
    QTest::newRow("adjacent commas") << "a,,c" << 2 << "";
    QTest::newRow("trailing comma") << "a," << 2 << "";
    QTest::newRow("blanks kept") << " a , b " << 2 << " b ";
    QTest::newRow("empty value") << "" << 1 << "";
  }

  void getField() {
    QFETCH(QString, value);
    QFETCH(int, index);
    QFETCH(QString, field);
    test::ScriptedPrompter p;
    QCOMPARE(GetField(value, index, p), field);
    // The prompter records what the user would have been shown; for an index of 1 or more nothing
    // may be.
    QVERIFY(p.entries().isEmpty());
  }

  void getFieldBelowOneIsReportedAndTakesTheFirst() {
    test::ScriptedPrompter p;
    // Index 0 is a mistake of the caller: it is reported once, and the call still returns the
    // first field, so the caller gets no failure value.
    QCOMPARE(GetField("x,y", 0, p), QString("x"));
    QCOMPARE(p.entries().size(), 1);
    QCOMPARE(p.entries()[0].text, QString("程序内部错误！！！"));
    QCOMPARE(p.entries()[0].caption, QString("错误"));
    QCOMPARE(p.entries()[0].icon, Prompter::Icon::Exclamation);
  }

  void fieldCount() {
    // The prefix is needed because the test method of the same name hides the function. The count
    // is the commas plus one, so an empty text has one empty field, in line with GetField.
    QCOMPARE(qiv::fieldCount(""), 1);
    QCOMPARE(qiv::fieldCount("a,,b"), 3);
  }

  void wholeNumber_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");  // -100000: does not convert

    // Lies outside -32768 to 32767, the range of valid results, so it cannot be mistaken for a
    // number that was converted.
    const int bad = -100000;
    QTest::newRow("plain") << "12" << 12;
    QTest::newRow("blanks around") << "  7 " << 7;
    QTest::newRow("tab around") << "\t7" << 7;
    QTest::newRow("negative") << "-3" << -3;
    QTest::newRow("plus") << "+3" << 3;
    // An exact half goes to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. Anything above
    // the half, such as 2.5000001, goes up.
    QTest::newRow("half to even down") << "2.5" << 2;
    QTest::newRow("half to even up") << "3.5" << 4;
    QTest::newRow("above half") << "2.5000001" << 3;
    QTest::newRow("below half") << "2.4999999" << 2;
    QTest::newRow("negative half") << "-2.5" << -2;
    QTest::newRow("negative odd half") << "-1.5" << -2;
    QTest::newRow("minus half") << "-0.5" << 0;
    QTest::newRow("fraction only") << ".6" << 1;
    QTest::newRow("trailing point") << "5." << 5;
    // Leading zeros do not count towards the size, however many there are.
    QTest::newRow("leading zeros") << "0000000000000000012" << 12;
    QTest::newRow("maximum") << "32767" << 32767;
    QTest::newRow("minimum") << "-32768" << -32768;
    QTest::newRow("minimum with fraction") << "-32768.4" << -32768;
    // The range is checked after rounding: 32767.5 becomes 32768 and fails, whereas -32768.4
    // becomes -32768 and passes.
    QTest::newRow("rounds past maximum") << "32767.5" << bad;
    QTest::newRow("above maximum") << "32768" << bad;
    QTest::newRow("below minimum") << "-32769" << bad;
    // Too large even for a 64-bit integer; it has to be refused and must not wrap round to some
    // valid number.
    QTest::newRow("huge") << "99999999999999999999999" << bad;
    QTest::newRow("empty") << "" << bad;
    QTest::newRow("blank") << "  " << bad;
    QTest::newRow("text") << "abc" << bad;
    QTest::newRow("number and text") << "12abc" << bad;
    QTest::newRow("inner blank") << "1 2" << bad;
    QTest::newRow("sign alone") << "-" << bad;
    QTest::newRow("point alone") << "." << bad;
    QTest::newRow("two points") << "1.2.3" << bad;
    // Full-width digits are digits in Unicode but are not accepted here.
    QTest::newRow("full-width digits") << "１２" << bad;
  }

  void wholeNumber() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    const auto n = WholeNumber(text);
    if (expected == -100000) {
      // If a text converts that should not, the failure message shows the number that came out.
      QVERIFY2(!n, qPrintable(QString::number(n.value_or(0))));
    } else {
      QVERIFY(n);
      QCOMPARE(int(*n), expected);
    }
  }

  void parseTime_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("time");  // empty: does not convert

    // The number is read as hours times 100 plus minutes: 800 is hour 8 and minute 0, while 5 is
    // hour 0 and minute 5.
    QTest::newRow("800") << "800"
                         << "08:00:00";
    QTest::newRow("1830") << "1830"
                          << "18:30:00";
    QTest::newRow("5") << "5"
                       << "00:05:00";
    QTest::newRow("0") << "0"
                       << "00:00:00";
    QTest::newRow("2359") << "2359"
                          << "23:59:00";
    QTest::newRow("blanks") << " 900 "
                            << "09:00:00";
    QTest::newRow("rounded") << "759.4"
                             << "07:59:00";
    // Rounding comes first: 759.5 becomes 760, which is minute 60 of hour 7, and that is refused
    // instead of carried over to 08:00.
    QTest::newRow("rounded to minute 60") << "759.5"
                                          << "";
    // The end of the day cannot be written as 24 hours; 2359 is the latest time that converts.
    QTest::newRow("2400") << "2400"
                          << "";
    QTest::newRow("minutes 60") << "760"
                                << "";
    QTest::newRow("negative") << "-100"
                              << "";
    QTest::newRow("star") << "*"
                          << "";
    // Has to be one number; with a colon the text does not convert, although it looks like a time.
    QTest::newRow("colon form") << "8:00"
                                << "";
  }

  void parseTime() {
    QFETCH(QString, text);
    QFETCH(QString, time);
    const auto t = ParseTime(text);
    // An empty expected time means that the text must be refused. Midnight is written out as
    // 00:00:00 in the table, so the two cannot be confused.
    if (time.isEmpty()) {
      QVERIFY(!t);
    } else {
      QVERIFY(t);
      QCOMPARE(t->toString("HH:mm:ss"), time);
    }
  }
};

QTEST_GUILESS_MAIN(TestConfigParts)
#include "tst_configparts.moc"
