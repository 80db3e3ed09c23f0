/*
 * Drives the Options dialog through real button clicks and checks its layout, the windows it opens
 * and how it copes with a broken database. Windows that would block in a modal loop go to a hook
 * installed with ui::setModalHook, which records or operates the dialog and returns its result
 * code at once. Each test installs its hook before the first click. The fixture in f_ supplies the
 * database, the settings environment and the scripted prompts, and is rebuilt for each test and
 * data row.
 */
#include <QTest>

#include "app/Mainfrm.h"
#include "app/Options.h"
#include "gui/mail/OutPutFmt.h"
#include "gui/ui/GridWindow.h"
#include "gui/ui/Modal.h"
#include "gui/ui/Twips.h"
#include "store/Settings.h"
#include "tests/editors/GridFixture.h"
#include "tests/support/Widgets.h"

using namespace qiv;
using Kind = test::ScriptedPrompter::Kind;

class TestOptions : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    f_ = std::make_unique<test::GridFixture>();
    WriteSetting("qiv", "system", "T1", "计费");
  }
  void cleanup() {
    // The hooks capture locals of the test by reference, so none may outlive the test that set it.
    ui::setModalHook(nullptr);
    f_.reset();
  }

  void layout() {
    Options o;
    QCOMPARE(o.windowTitle(), QString("Options"));
    QCOMPARE(o.size(), QSize(ui::px(4800), ui::px(5685)));
    // Equal minimum and maximum sizes mean the operator cannot resize the dialog.
    QCOMPARE(o.minimumSize(), o.maximumSize());
    QVERIFY(!(o.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(o.windowFlags() & Qt::WindowMinimizeButtonHint));
    // Listed from top to bottom: captions pairs with this list by index, and the loop requires
    // each y to be greater than the one before.
    const QList<QPushButton*> buttons{
        test::child<QPushButton>(o, "ModifyUser"),    test::child<QPushButton>(o, "Command2"),
        test::child<QPushButton>(o, "ModifyIP"),      test::child<QPushButton>(o, "ModifyTime"),
        test::child<QPushButton>(o, "ModifyGeneral"), test::child<QPushButton>(o, "Command1"),
        test::child<QPushButton>(o, "ModifyPay")};
    const QStringList captions{"修改用户信息", "修改信箱地址", "配置地址分段", "配置时间分段",
                               "修改输出格式", "退出设置程序", "缴费记录"};
    for (int i = 0; i < buttons.size(); ++i) {
      QCOMPARE(buttons[i]->text(), captions[i]);
      QCOMPARE(buttons[i]->size(), QSize(ui::px(2655), ui::px(615)));
      if (i > 0) QVERIFY(buttons[i]->y() > buttons[i - 1]->y());
    }
  }

  // Each button opens its window modally, loaded afresh each time.
  void buttonsOpenTheirWindows_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("window");
    QTest::newRow("ModifyUser") << "ModifyUser"
                                << "UserData";
    QTest::newRow("Command2") << "Command2"
                              << "EmailAddr";
    QTest::newRow("ModifyIP") << "ModifyIP"
                              << "IPData";
    QTest::newRow("ModifyTime") << "ModifyTime"
                                << "TimeData";
    QTest::newRow("ModifyGeneral") << "ModifyGeneral"
                                   << "OutPutFmt";
    QTest::newRow("ModifyPay") << "ModifyPay"
                               << "PayData";
  }
  void buttonsOpenTheirWindows() {
    QFETCH(QString, button);
    QFETCH(QString, window);
    Options o;
    QStringList opened;
    ui::setModalHook([&](QDialog& d) {
      opened.append(d.objectName());
      return int(QDialog::Rejected);
    });
    auto* b = o.findChild<QPushButton*>(button);
    QVERIFY(b);
    b->click();
    // The second click shows that a closed window can be opened again, so the expected list holds
    // the name twice.
    b->click();
    QCOMPARE(opened, (QStringList{window, window}));
  }

  void secondVisitShowsSavedChanges() {
    f_->db.exec("INSERT INTO groups (\"group\", name) VALUES ('a', 'wang')");
    Options o;
    QList<QStringList> seen;
    ui::setModalHook([&](QDialog& d) {
      auto* w = qobject_cast<GridWindow*>(&d);
      if (!w) return int(QDialog::Rejected);
      seen.append(test::shown(test::data1(*w), 2));
      // The row was appended just above, so size 1 means the first visit. Only that visit edits;
      // the second just records what was loaded, giving {"wang"} and then {"li"}.
      if (seen.size() == 1) {
        f_->prompts.answerYes(1);
        test::data1(*w)->setData(test::data1(*w)->index(0, 2), "li");
        // Closing the editor writes the row being edited.
        w->show();
        test::button(*w, "cmdClose")->click();
      }
      return int(QDialog::Accepted);
    });
    test::child<QPushButton>(o, "ModifyUser")->click();
    test::child<QPushButton>(o, "ModifyUser")->click();
    QCOMPARE(seen, (QList<QStringList>{{"wang"}, {"li"}}));
  }

  void failedEditorLeavesOptionsUsable() {
    // The connection is closed before its file is overwritten. The -wal and -shm files go too, so
    // that SQLite finds no leftover log beside the garbage.
    f_->db.close();
    test::TestEnv::writeBytes(f_->env.databasePath(), "garbage, not a database");
    QFile::remove(f_->env.databasePath() + "-wal");
    QFile::remove(f_->env.databasePath() + "-shm");
    Options o;
    int opened = 0;
    ui::setModalHook([&](QDialog&) {
      ++opened;
      return int(QDialog::Rejected);
    });
    test::child<QPushButton>(o, "Command2")->click();
    QCOMPARE(opened, 0);
    QCOMPARE(f_->prompts.texts(Kind::Message).size(), 1);
    // 26 is SQLITE_NOTADB, SQLite's code for a file that is not a database.
    QVERIFY(f_->prompts.texts(Kind::Message)[0].startsWith("Error:26 "));
    // The database is still broken here, yet this window must reach the hook, taking opened from 0
    // to 1.
    test::child<QPushButton>(o, "ModifyGeneral")->click();
    QCOMPARE(opened, 1);
  }

  void closeButtonCloses() {
    Options o;
    // Shown first, because a dialog never shown would pass the final check without the click doing
    // anything.
    o.show();
    QVERIFY(QTest::qWaitForWindowExposed(&o));
    test::child<QPushButton>(o, "Command1")->click();
    QVERIFY(!o.isVisible());
  }

  void mainWindowOpensOptions() {
    Mainfrm m;
    QStringList opened;
    ui::setModalHook([&](QDialog& d) {
      opened.append(d.objectName());
      return int(QDialog::Rejected);
    });
    test::child<QPushButton>(m, "option")->click();
    QCOMPARE(opened, QStringList{"Options"});
  }

 private:
  std::unique_ptr<test::GridFixture> f_;
};

// The Q_OBJECT class is defined in this source file, so moc's output has to be included after it.
QTEST_MAIN(TestOptions)
#include "tst_options.moc"
