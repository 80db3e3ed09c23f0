// Every window says in its title what it is, and every text box has a caption
// beside or above it, as the operator sees them.
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <functional>
#include <memory>

#include "app/Mainfrm.h"
#include "app/Options.h"
#include "gui/billing/FeeFrm.h"
#include "gui/editors/EmailAddr.h"
#include "gui/editors/IPData.h"
#include "gui/editors/TimeData.h"
#include "gui/editors/UserData.h"
#include "gui/mail/AboutFrm.h"
#include "gui/mail/MailSetupFrm.h"
#include "gui/mail/OutPutFmt.h"
#include "gui/mail/UserMail.h"
#include "store/DataFolder.h"
#include "store/Settings.h"
#include "tests/support/ReportServices.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

using Factory = std::function<std::unique_ptr<QWidget>()>;

// Gives a way to build the window, not the window itself. The data rows are made before init runs,
// and a window built then would not find the settings and data folder prepared there.
template <class W>
Factory make() {
  return [] { return std::make_unique<W>(); };
}

// A box that a person types into; those inside spin and combo boxes are
// captioned with their box.
QList<QWidget*> textBoxes(QWidget& w) {
  QList<QWidget*> boxes;
  for (QWidget* c : w.findChildren<QWidget*>()) {
    // Asks whether the box would show if the window did, which leaves out boxes on hidden parts.
    if (!c->isVisibleTo(&w)) continue;
    if (qobject_cast<QPlainTextEdit*>(c) || qobject_cast<QTextEdit*>(c)) boxes << c;
    if (auto* line = qobject_cast<QLineEdit*>(c)) {
      // Spin boxes and editable combo boxes hold a line edit of their own as a direct child, so
      // the parent tells them apart.
      if (qobject_cast<QAbstractSpinBox*>(line->parentWidget()) ||
          qobject_cast<QComboBox*>(line->parentWidget()))
        continue;
      boxes << c;
    }
  }
  return boxes;
}

// Position in window coordinates. Box and label may sit in different containers, and their own
// positions could not be compared.
QRect inWindow(QWidget& w, QWidget* c) { return QRect(c->mapTo(&w, QPoint(0, 0)), c->size()); }

// A label with text on the box's row, to its left, or right above it.
bool captioned(QWidget& w, QWidget* box) {
  const QRect b = inWindow(w, box);
  for (QLabel* l : w.findChildren<QLabel*>()) {
    if (!l->isVisibleTo(&w) || l->text().trimmed().isEmpty()) continue;
    // A label tied to the box as its buddy counts wherever it stands.
    if (l->buddy() == box) return true;
    const QRect r = inWindow(w, l);
    // The label's middle must lie within the height of the box and its right end less than 200
    // pixels before it. With a box starting at 300, a label ending at 180 is 120 away and counts;
    // one ending at 100 is 200 away and does not.
    const bool sameRow = r.center().y() >= b.top() && r.center().y() <= b.bottom() &&
                         r.right() <= b.left() && b.left() - r.right() < 200;
    // Above means a gap of less than 40 pixels and some overlap in width, so a label over the
    // neighbouring column does not count.
    const bool above = r.bottom() <= b.top() && b.top() - r.bottom() < 40 && r.left() < b.right() &&
                       r.right() > b.left();
    if (sameRow || above) return true;
  }
  return false;
}

}  // namespace

// Lets a test data column hold a Factory. The macro has to stand outside any namespace, hence its
// place after the unnamed one.
Q_DECLARE_METATYPE(Factory)

class TestWindows : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TestEnv> env_;
  std::unique_ptr<test::ScriptedPrompter> prompter_;

 private slots:
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    prompter_ = std::make_unique<test::ScriptedPrompter>();
    // The windows expect the data folder to be ready when they open. If this fails, QtTest does
    // not run the test for that row.
    QVERIFY(prepareDataFolder(*prompter_));
    // Seven keys fill every row of the output format editor.
    for (const char* key : {"T1", "title", "tab", "n", "unit", "MailHost", "BillMode"}) {
      WriteSetting("qiv", "system", key, "x");
    }
    // Replaces the filler "x" that the loop gave this key; the number of keys stays at seven.
    WriteSetting("qiv", "system", "BillMode", "all");
  }
  void cleanup() {
    prompter_.reset();
    env_.reset();
  }

  void titlesAndCaptions_data() {
    QTest::addColumn<Factory>("factory");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    // The titles the windows are designed with stay; the two windows designed
    // with the placeholder "Form1" say what they are.
    QTest::newRow("main window") << make<Mainfrm>() << "Mainfrm"
                                 << "计费系统";
    QTest::newRow("options") << make<Options>() << "Options"
                             << "Options";
    QTest::newRow("billing period") << make<FeeFrm>() << "FeeFrm"
                                    << "数据表";
    // This window takes its services in the constructor, so make, which passes no arguments,
    // cannot build it. The mail settings window below is the same case.
    QTest::newRow("report") << Factory([] {
      return std::make_unique<UserMail>(test::reportServices());
    }) << "UserMail"
                            << "Output";
    QTest::newRow("about the mail sender") << make<AboutFrm>() << "AboutFrm"
                                           << "关于Email";
    QTest::newRow("output format") << make<OutPutFmt>() << "OutPutFmt"
                                   << "修改输出格式";
    QTest::newRow("mail settings")
        << Factory([] { return std::make_unique<MailSetupFrm>(test::reportServices().mail); })
        << "MailSetupFrm"
        << "邮件设置";
    QTest::newRow("groups") << make<UserData>() << "UserData"
                            << "Groups";
    QTest::newRow("addresses") << make<EmailAddr>() << "EmailAddr"
                               << "Emails";
    QTest::newRow("ranges") << make<IPData>() << "IPData"
                            << "IPZone2";
    QTest::newRow("time zones") << make<TimeData>() << "TimeData"
                                << "TimeZone2";
  }

  void titlesAndCaptions() {
    QFETCH(Factory, factory);
    QFETCH(QString, name);
    QFETCH(QString, title);
    const std::unique_ptr<QWidget> w = factory();
    w->show();
    // Layouts give the widgets their final places only when the window is shown; positions
    // measured earlier would tell nothing about the captions.
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(w->objectName(), name);
    QCOMPARE(w->windowTitle(), title);
    // A window without text boxes passes here, and only its name and title are checked.
    for (QWidget* box : textBoxes(*w)) {
      QVERIFY2(captioned(*w, box), qPrintable(box->objectName() + " has no caption"));
    }
    // Opening a window on prepared settings must bring up no message or question; if it does, the
    // texts are printed.
    QVERIFY2(prompter_->texts().isEmpty(), qPrintable(prompter_->texts().join('\n')));
  }
};

// Needs a full application with a window system, since the windows are really shown.
QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
