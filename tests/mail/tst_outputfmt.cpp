/*
 * Drives the output-format dialog with simulated clicks and checks the result in the settings
 * store rather than in the widgets alone. A test first writes keys to the "system" section and
 * then builds the dialog, which reads them on construction, so later writes stand for changes made
 * elsewhere. It then edits rows, ends the dialog and compares the stored pairs, including their
 * order. One test carries an edited heading through to the bill text, and the last opens the
 * dialog from the options window.
 */
#include <QApplication>
#include <QTest>

#include "app/Options.h"
#include "gui/mail/OutPutFmt.h"
#include "gui/ui/Modal.h"
#include "mail/BillText.h"
#include "store/Database.h"
#include "store/Recordset.h"
#include "store/Settings.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Widgets.h"

using namespace qiv;

namespace {

// The row k controls, found as a test would find a control array.
template <class W>
W* row(QWidget& w, const char* name, int k) {
  // Rows share one object name and differ only in their "index" property, so a lookup by name
  // alone could return the wrong row.
  for (W* c : w.findChildren<W*>(QLatin1String(name))) {
    if (c->property("index").toInt() == k) return c;
  }
  return nullptr;
}

// A section that can't be listed compares as an empty list.
SettingPairs listed() { return ListSection("qiv", "system").value_or(SettingPairs{}); }

}  // namespace

class TestOutPutFmt : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    prompter_ = std::make_unique<test::ScriptedPrompter>();
  }
  void cleanup() {
    // The hook holds a reference to a local of the test that set it, so it must not outlive that
    // test, even one that fails halfway.
    ui::setModalHook(nullptr);
    prompter_.reset();
    env_.reset();
  }

  void emptyStoreWarnsAndWritesNothing() {
    OutPutFmt w;
    QCOMPARE(prompter_->texts(), QStringList{"您尚未做过初始化操作，不能修改"});
    QCOMPARE(prompter_->entries().at(0).caption, QString("请注意"));
    QCOMPARE(prompter_->entries().at(0).icon, Prompter::Icon::None);
    for (int k = 0; k < OutPutFmt::kRows; ++k) {
      QCOMPARE(row<QLabel>(w, "KeyLabel", k)->text(), QString());
      // "Text1" is what a row without a key shows; it must never reach the store as a value.
      QCOMPARE(row<QLineEdit>(w, "ValueTxt", k)->text(), QString("Text1"));
    }
    // Another program initialises meanwhile: the blank rows are still not keys.
    WriteSetting("qiv", "system", "T1", "x");
    QTest::mouseClick(test::child<QPushButton>(w, "OkBtn"), Qt::LeftButton);
    QCOMPARE(w.result(), int(QDialog::Accepted));
    QCOMPARE(listed(), SettingPairs({{"T1", "x"}}));
  }

  void threeKeysEditClearAndOk() {
    WriteSetting("qiv", "system", "MailHost", "old");
    WriteSetting("qiv", "system", "title", "Bill %T1%");
    WriteSetting("qiv", "system", "T1", "ACME");
    // Section and key match regardless of case: row 0 keeps the name MailHost and its place, but
    // now holds "mx".
    WriteSetting("qiv", "SYSTEM", "MAILHOST", "mx");  // keeps its first spelling
    OutPutFmt w;
    QVERIFY(prompter_->entries().isEmpty());
    QCOMPARE(w.windowTitle(), QString("修改输出格式"));
    QCOMPARE(row<QLabel>(w, "KeyLabel", 0)->text(), QString("MailHost"));
    QCOMPARE(row<QLineEdit>(w, "ValueTxt", 0)->text(), QString("mx"));
    QCOMPARE(row<QLabel>(w, "KeyLabel", 2)->text(), QString("T1"));
    for (int k = 3; k < OutPutFmt::kRows; ++k) {
      QCOMPARE(row<QLabel>(w, "KeyLabel", k)->text(), QString());
      QCOMPARE(row<QLineEdit>(w, "ValueTxt", k)->text(), QString("Text1"));
    }
    // Clearing a box stores an empty value; the key itself stays listed.
    row<QLineEdit>(w, "ValueTxt", 0)->clear();
    row<QLineEdit>(w, "ValueTxt", 1)->setText("New %T1%");
    QTest::mouseClick(test::child<QPushButton>(w, "OkBtn"), Qt::LeftButton);
    QCOMPARE(listed(), SettingPairs({{"MailHost", ""}, {"title", "New %T1%"}, {"T1", "ACME"}}));

    // The next bill uses the new heading.
    Database db = Database::open(env_->databasePath());
    Recordset rs(db, "Output", RecordsetType::Dynaset);
    QVERIFY(generateBillText(rs).startsWith("New ACME\r\n序号"));
  }

  void cancelAndCloseBoxWriteNothing() {
    WriteSetting("qiv", "system", "T1", "ACME");
    const SettingPairs before = listed();
    {
      OutPutFmt w;
      row<QLineEdit>(w, "ValueTxt", 0)->setText("changed");
      QTest::mouseClick(test::child<QPushButton>(w, "CancelBtn"), Qt::LeftButton);
      QCOMPARE(w.result(), int(QDialog::Rejected));
    }
    {
      OutPutFmt w;
      // QDialog turns a close into a rejection only while it is visible.
      w.show();
      row<QLineEdit>(w, "ValueTxt", 0)->setText("changed");
      w.close();
    }
    QCOMPARE(listed(), before);
  }

  void moreThanSevenKeysShowsAndWritesTheFirstSeven() {
    // Nine keys, k0 to k8, against seven rows: k0 to k6 are shown, k7 and k8 are not.
    for (int i = 0; i < 9; ++i) WriteSetting("qiv", "system", QString("k%1").arg(i), "v");
    OutPutFmt w;
    QCOMPARE(row<QLabel>(w, "KeyLabel", 6)->text(), QString("k6"));
    for (int k = 0; k < OutPutFmt::kRows; ++k) row<QLineEdit>(w, "ValueTxt", k)->setText("new");
    // Changed after the dialog has read the store, so OK would undo this if it wrote back keys it
    // doesn't show.
    WriteSetting("qiv", "system", "k8", "edited elsewhere");
    QTest::mouseClick(test::child<QPushButton>(w, "OkBtn"), Qt::LeftButton);
    const SettingPairs after = listed();
    QCOMPARE(after.size(), 9);
    for (int i = 0; i < 7; ++i) QCOMPARE(after[i].second, QString("new"));
    QCOMPARE(after[7].second, QString("v"));
    QCOMPARE(after[8].second, QString("edited elsewhere"));
  }

  // Values of any length: kept exactly when not edited, taken whole when
  // typed or pasted.
  void longValuesKeptWhole() {
    // 40003 characters, beyond QLineEdit's default limit of 32767; the "end" tail would be lost if
    // the box cut the text.
    const QString longer = QString(40000, QChar(u'甲')) + "end";
    WriteSetting("qiv", "system", "T1", "title");
    WriteSetting("qiv", "system", "T2", longer);
    WriteSetting("qiv", "system", "T3", "short");
    OutPutFmt w;
    auto* box2 = row<QLineEdit>(w, "ValueTxt", 1);
    QCOMPARE(box2->text(), longer);
    auto* box3 = row<QLineEdit>(w, "ValueTxt", 2);
    const QString typed = QString(33000, QChar('x'));
    box3->selectAll();
    // insert() replaces the selection as typing would and obeys the box's length limit; 33000 is
    // also above the default.
    box3->insert(typed);
    QTest::mouseClick(w.findChild<QPushButton*>("OkBtn"), Qt::LeftButton);
    QCOMPARE(listed(), SettingPairs({{"T1", "title"}, {"T2", longer}, {"T3", typed}}));
  }

  void optionsButtonOpensTheEditor() {
    WriteSetting("qiv", "system", "T1", "ACME");
    QString opened;
    // The hook supplies the dialog's result, so the click returns without anyone to answer it.
    ui::setModalHook([&](QDialog& d) {
      opened = d.objectName();
      return int(QDialog::Rejected);
    });
    Options options;
    QTest::mouseClick(test::child<QPushButton>(options, "ModifyGeneral"), Qt::LeftButton);
    QCOMPARE(opened, QString("OutPutFmt"));
  }

 private:
  std::unique_ptr<test::TestEnv> env_;
  std::unique_ptr<test::ScriptedPrompter> prompter_;
};

QTEST_MAIN(TestOutPutFmt)
#include "tst_outputfmt.moc"
