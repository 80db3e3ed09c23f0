// The billing window with its log in the shared PostgreSQL store, on the
// offscreen platform with the scripted prompter.
#include <QApplication>
#include <QFile>
#include <QTest>

#include "gui/billing/FeeFrm.h"
#include "gui/ui/Modal.h"
#include "store/Database.h"
#include "store/Paths.h"
#include "store/Settings.h"
#include "tests/pg/PgFixture.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Widgets.h"

using namespace qiv;
using namespace qiv::test;

namespace {

const QString kExamples = QStringLiteral(EXAMPLES_DIR);

// output in table order, one line per row.
QStringList outputRows() {
  Database db = Database::open(paths::databasePath());
  Statement st = db.prepare(QStringLiteral("SELECT * FROM output ORDER BY No"));
  QStringList rows;
  while (st.step()) {
    QStringList cols;
    for (int c = 0; c < st.columnCount(); ++c) cols << st.value(c).toString();
    rows << cols.join('|');
  }
  return rows;
}

}  // namespace

// Both tests share one PostgreSQL cluster, while each window run gets a TestEnv of its own. A run
// fills the period fields, clicks start and then looks at three traces: the prompter's messages,
// the dialog classes in opened_ and the rows of output.
class TstLogStoreWindow : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // libpq fills connection parameters missing from a URL out of these variables, so a
    // developer's own settings could otherwise steer the test to another server.
    for (const char* v : {"PGHOST", "PGPORT", "PGUSER", "PGDATABASE", "PGPASSWORD"}) qunsetenv(v);
    if (!cluster_.start()) QSKIP(qPrintable("no PostgreSQL cluster: " + cluster_.why()));
    QVERIFY(cluster_.createDatabase("qivlog"));
    // Answers each modal dialog with Accepted at once, since nobody is there to close it, and
    // notes its class. The hook captures this, so cleanupTestCase takes it out again.
    ui::setModalHook([this](QDialog& d) {
      opened_.append(QString::fromLatin1(d.metaObject()->className()));
      return int(QDialog::Accepted);
    });
  }
  void cleanupTestCase() {
    ui::setModalHook(nullptr);
    cluster_.stop();
  }

  // The window bills the store of system/LogStore: the demo log gives the
  // rows it gives from qiv.db.
  void billsTheStore() {
    const QString log = kExamples + "/access.log";
    // The two runs differ only in where the log lies. A failure comes back as a one-row list
    // instead of a QVERIFY, which could not return from a lambda that yields a value.
    auto windowRun = [&](bool shared) {
      TestEnv env;
      QFile::copy(kExamples + "/default.ini", env.configFilePath());
      if (qivctl({"init"}).status != 0) return QStringList{"init failed"};
      if (shared) {
        if (qivctl({"setup-log-store", cluster_.url("qivlog")}).status != 0 ||
            qivctl({"import", "--utc", "--log-store", cluster_.url("qivlog"), log}).status != 0) {
          return QStringList{"import failed"};
        }
        WriteSetting("qiv", "system", "LogStore", cluster_.url("qivlog"));
      } else if (qivctl({"import", "--utc", log}).status != 0) {
        return QStringList{"import failed"};
      }
      ScriptedPrompter p;
      // opened_ outlives a run, so names left by an earlier one would count against this one.
      opened_.clear();
      FeeFrm f;
      int reports = 0;
      connect(&f, &FeeFrm::reportReady, [&] { ++reports; });
      f.show();
      test::child<QLineEdit>(f, "CountDate")->setText("2026-03-02");
      test::child<QLineEdit>(f, "CountTime")->setText("0:00");
      test::child<QLineEdit>(f, "Count2Date")->setText("2026-03-04");
      test::child<QLineEdit>(f, "Count2Time")->setText("0:00");
      // Nothing waits after the click: the whole run, reportReady included, has to finish inside
      // click().
      test::child<QPushButton>(f, "start")->click();
      if (!p.texts().isEmpty() || !opened_.isEmpty() || reports != 1) {
        return QStringList{"messages: " + p.texts().join(", ")};
      }
      return outputRows();
    };
    const QStringList lite = windowRun(false);
    // If both runs failed alike, their one-row lists would compare equal; asking for more than
    // three rows rules that out.
    QVERIFY(lite.size() > 3);
    QCOMPARE(windowRun(true), lite);
  }

  // A store that cannot be reached is reported, naming it, before output is
  // touched; the window stays open.
  void unreachableStore() {
    TestEnv env;
    // The server is up but this database is never created, so it is the connection to it that
    // fails.
    const QString url = cluster_.url("nosuchdb");
    WriteSetting("qiv", "system", "LogStore", url);
    {
      Database db = Database::open(paths::databasePath());
      db.exec("INSERT INTO output (Name, TotalFee) VALUES ('old', 1.5)");
    }
    ScriptedPrompter p;
    opened_.clear();
    FeeFrm f;
    f.show();
    test::child<QLineEdit>(f, "CountDate")->setText("2026-03-02");
    test::child<QLineEdit>(f, "CountTime")->setText("0:00");
    test::child<QLineEdit>(f, "Count2Date")->setText("2026-03-04");
    test::child<QLineEdit>(f, "Count2Time")->setText("0:00");
    test::child<QPushButton>(f, "start")->click();
    QCOMPARE(p.entries().size(), 1);
    QCOMPARE(p.entries()[0].caption, QString("错误"));
    QVERIFY2(p.entries()[0].text.contains(url), qPrintable(p.entries()[0].text));
    QVERIFY(f.isVisible());
    QVERIFY(opened_.isEmpty());
    // The row put in above is still there; a run that had emptied output first would leave 0.
    QCOMPARE(outputRows().size(), 1);
  }

 private:
  PgCluster cluster_;
  QStringList opened_;
};

QTEST_MAIN(TstLogStoreWindow)
#include "tst_logstore_window.moc"
