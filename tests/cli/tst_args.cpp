// A command's parsed options: what it declares reads as given or not, and
// asking for one it does not declare is a fault of the code, refused loudly
// with the option's and the command's name.
#include <QCommandLineParser>
#include <QTest>
#include <stdexcept>

#include "cli/Command.h"

using namespace qiv::cli;

namespace {

const Command kSample{.name = "sample",
                      .arguments = "FILE...",
                      .summary = "a command for the test",
                      .options = {{"sort", "TEXT", "order"}, {"utc", "", "a flag"}}};

}  // namespace

class TstArgs : public QObject {
  Q_OBJECT

 private slots:
  void declaredOptions();
  void undeclaredOptionIsRefused_data();
  void undeclaredOptionIsRefused();
};

void TstArgs::declaredOptions() {
  QCommandLineParser parser;
  parser.addOption(QCommandLineOption(QStringList{"h", "help"}));
  parser.addOption(QCommandLineOption("sort", {}, "TEXT"));
  parser.addOption(QCommandLineOption("utc"));
  QVERIFY(parser.parse({"qivctl sample", "--sort", "a", "--sort=b", "f1", "f2"}));
  const Args args(kSample, parser);
  QVERIFY(args.isSet("sort"));
  QCOMPARE(args.value("sort"), QString("b"));
  QCOMPARE(args.values("sort"), QStringList({"a", "b"}));
  QVERIFY(!args.isSet("utc"));
  QVERIFY(!args.isSet("help"));
  QCOMPARE(args.positional(), QStringList({"f1", "f2"}));
  QVERIFY(args.declares("utc"));
  QVERIFY(!args.declares("encoding"));
}

void TstArgs::undeclaredOptionIsRefused_data() {
  QTest::addColumn<QString>("ask");
  QTest::newRow("isSet") << "isSet";
  QTest::newRow("value") << "value";
  QTest::newRow("values") << "values";
}

void TstArgs::undeclaredOptionIsRefused() {
  QFETCH(QString, ask);
  QCommandLineParser parser;
  parser.addOption(QCommandLineOption("sort", {}, "TEXT"));
  QVERIFY(parser.parse({"qivctl sample", "--sort", "a"}));
  const Args args(kSample, parser);
  // A typo in the code ("sotr") would otherwise read as an option not given.
  try {
    if (ask == "isSet") {
      (void)args.isSet("sotr");
    } else if (ask == "value") {
      (void)args.value("sotr");
    } else {
      (void)args.values("sotr");
    }
    QFAIL("an undeclared option was answered");
  } catch (const std::logic_error& e) {
    const QString what = QString::fromUtf8(e.what());
    QVERIFY2(what.contains("--sotr") && what.contains("sample"), e.what());
  }
}

QTEST_GUILESS_MAIN(TstArgs)
#include "tst_args.moc"
