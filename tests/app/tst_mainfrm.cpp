#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/Mainfrm.h"
#include "gui/ui/Modal.h"
#include "gui/ui/QtChinese.h"
#include "gui/ui/Twips.h"
#include "store/Settings.h"
#include "tests/billing/BillingFixture.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Widgets.h"

using namespace qiv;
using Kind = test::ScriptedPrompter::Kind;

namespace {
const QString kInitQuestion =
    QStringLiteral("您尚未做过初始化操作,要现在开始吗？初始化将清除您做过的所有设置。");
}

class TestMainfrm : public QObject {
  Q_OBJECT

 private slots:
  // The hook answers Rejected as if the operator had closed the dialog at once. A test that needs
  // more from a dialog sets its own hook over this one.
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    prompter_ = std::make_unique<test::ScriptedPrompter>();
    opened_.clear();
    ui::setModalHook([this](QDialog& d) {
      opened_ << d.objectName();
      return int(QDialog::Rejected);
    });
  }
  // The hook goes first because it refers to this object, or to a test's local variables that are
  // gone by now.
  void cleanup() {
    ui::setModalHook(nullptr);
    prompter_.reset();
    env_.reset();
  }

  // qiv installs Qt's own Chinese texts at start: the message boxes' standard
  // buttons read 是/否 and 确定; without the file they stay English.
  void standardButtonsInChinese() {
    const QString file = ui::qtChineseFile();
    if (!QFileInfo::exists(file)) {
      QSKIP(qPrintable(file + " is not installed (Debian package qt6-translations-l10n)"));
    }
    // "是(&Y)" or "&Yes": the word without its shortcut mark.
    const auto word = [](QMessageBox& box, QMessageBox::StandardButton b) {
      // Chinese texts put the shortcut in brackets after the word, English ones mark a letter
      // inside it. The first alternative takes out "(&Y)" and leaves 是; the second takes the bare
      // "&" and leaves "Yes".
      QString t = box.button(b)->text();
      return t.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
    };
    // Has to come before the boxes are made, since a box fetches its button texts when the buttons
    // are created.
    QVERIFY(ui::installQtChinese());
    {
      QMessageBox box(QMessageBox::Question, "请选择", "真的要初始化吗？",
                      QMessageBox::Yes | QMessageBox::No);
      QCOMPARE(word(box, QMessageBox::Yes), QString("是"));
      QCOMPARE(word(box, QMessageBox::No), QString("否"));
      QMessageBox ok(QMessageBox::NoIcon, "警告", "请尽快做初始化", QMessageBox::Ok);
      QCOMPARE(word(ok, QMessageBox::Ok), QString("确定"));
    }
    // The translation holds for the whole application, so it is taken out again; otherwise it
    // would stay for the tests that follow and for the English check below.
    ui::removeQtChinese();
    // An empty folder stands for a system without the translation file: installing reports false
    // and a new box keeps Qt's English text.
    QTemporaryDir empty;
    QVERIFY(!ui::installQtChinese(empty.path()));
    QMessageBox box(QMessageBox::Question, "请选择", "?", QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(word(box, QMessageBox::Yes), QString("Yes"));
  }

  void layoutAsDesigned() {
    Mainfrm w;
    QCOMPARE(w.windowTitle(), QString("计费系统"));
    // The expected numbers are the design's own units; ui::px and ui::rectTw turn them into
    // pixels, so the table below can be compared with the design directly.
    QCOMPARE(w.size(), QSize(ui::px(5340), ui::px(4260)));
    // Only name, caption and position differ; the four buttons share the size 1695 by 495 and the
    // font.
    const struct {
      const char* name;
      const char* caption;
      int left, top;
    } buttons[] = {{"Reset", "初始化", 1905, 1080},
                   {"FeeCount", "计费", 1920, 1800},
                   {"option", "配置", 1935, 2520},
                   {"Exit", "退出", 1920, 3240}};
    for (const auto& b : buttons) {
      auto* button = w.findChild<QPushButton*>(b.name);
      QVERIFY2(button, b.name);
      QCOMPARE(button->text(), QString::fromUtf8(b.caption));
      QCOMPARE(button->geometry(), ui::rectTw(b.left, b.top, 1695, 495));
      QCOMPARE(button->font().family(), QString("隶书"));
    }
    auto* label = w.findChild<QLabel*>("Label1");
    QVERIFY(label);
    QCOMPARE(label->pos(), QPoint(ui::px(1320), ui::px(195)));

    // The icon the package installs for the desktop entry.
    QCOMPARE(w.windowIcon().availableSizes(), (QList<QSize>{{48, 48}, {256, 256}}));
    // QImage compares formats as well as pixels, so both pictures are brought to the same format
    // first.
    const QImage big =
        QImage(QStringLiteral(QIV_ICON_256)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVERIFY(!big.isNull());
    const QImage shown = w.windowIcon().pixmap(QSize(256, 256)).toImage();
    QCOMPARE(shown.convertToFormat(big.format()), big);
  }

  void firstStartWarns() {
    Mainfrm w;
    // Load shows the window and reads the title; constructing the window alone does neither.
    w.Load();
    QVERIFY(w.isVisible());
    QCOMPARE(test::child<QLabel>(w, "Label1")->text(), QString());
    QCOMPARE(prompter_->entries().size(), 1);
    const auto& e = prompter_->entries().first();
    QCOMPARE(e.kind, Kind::Message);
    QCOMPARE(e.text, QString("请尽快做初始化"));
    QCOMPARE(e.caption, QString("警告"));
    QCOMPARE(e.icon, Prompter::Icon::None);
  }

  void titleShownWithoutWarning() {
    // Section and key are written in another case than in the other tests, "System" and "t1" for
    // "system" and "T1". The title must be found all the same.
    WriteSetting("qiv", "System", "t1", "某单位计费系统");
    Mainfrm w;
    w.Load();
    QCOMPARE(test::child<QLabel>(w, "Label1")->text(), QString("某单位计费系统"));
    // The label has to grow with its text, or a long title would be cut off.
    QVERIFY(test::child<QLabel>(w, "Label1")->width() >=
            test::child<QLabel>(w, "Label1")->sizeHint().width());
    QVERIFY(prompter_->entries().isEmpty());
  }

  void resetAnsweredNoReloads() {
    Mainfrm w;
    w.Load();
    prompter_->clear();
    // Written after the first Load, so the label can show this text only if the settings are read
    // again.
    WriteSetting("qiv", "system", "T1", "changed elsewhere");
    prompter_->answerNo();
    QTest::mouseClick(test::child<QPushButton>(w, "Reset"), Qt::LeftButton);
    QCOMPARE(prompter_->texts(Kind::Question), QStringList{"真的要初始化吗？"});
    QCOMPARE(prompter_->entries().first().caption, QString("请选择"));
    QCOMPARE(test::child<QLabel>(w, "Label1")->text(),
             QString("changed elsewhere"));  // Load ran again
    QVERIFY(prompter_->texts(Kind::Message).isEmpty());
    // The prepared answer was used up, so the question was really put through the prompter.
    QVERIFY(prompter_->drained());
  }

  void resetAnsweredNoWarnsAgainWhenUntitled() {
    Mainfrm w;
    w.Load();
    prompter_->clear();
    prompter_->answerNo();
    QTest::mouseClick(test::child<QPushButton>(w, "Reset"), Qt::LeftButton);
    // The order shows the path: the question first, then the warning of the Load that follows the
    // No, as there is still no title.
    QCOMPARE(prompter_->texts(), QStringList({"真的要初始化吗？", "请尽快做初始化"}));
  }

  // FeeCount and option ask before opening their window only while untitled;
  // answering No still opens it.
  void billingAndOptionsAskWhileUntitled_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("window");
    QTest::newRow("FeeCount") << "FeeCount"
                              << "FeeFrm";
    QTest::newRow("option") << "option"
                            << "Options";
  }
  void billingAndOptionsAskWhileUntitled() {
    QFETCH(QString, button);
    QFETCH(QString, window);
    Mainfrm w;
    // Using show instead of Load keeps the start-up warning out of the record, so the first entry
    // below is the question.
    w.show();
    prompter_->answerNo();
    QTest::mouseClick(w.findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(prompter_->texts(Kind::Question), QStringList{kInitQuestion});
    QCOMPARE(prompter_->entries().first().caption, QString("请选择"));
    QCOMPARE(opened_, QStringList{window});

    // Second half, with a title: the same window object opens the dialog without asking, so the
    // setting is read at the click and not remembered from the start.
    prompter_->clear();
    opened_.clear();
    WriteSetting("qiv", "system", "T1", "x");
    QTest::mouseClick(w.findChild<QPushButton*>(button), Qt::LeftButton);
    QVERIFY(prompter_->entries().isEmpty());
    QCOMPARE(opened_, QStringList{window});
  }

  // The report window opens over the main window once a billing run has
  // matched records, and only then.
  void matchedRunOpensReport_data() {
    QTest::addColumn<QString>("endDate");
    QTest::addColumn<QStringList>("windows");
    // The one log record is of 2024-03-01. A period from 2024-2-1 to 2024-3-31 holds it; one that
    // ends on 2024-2-28 does not, so no report follows.
    QTest::newRow("matched") << "2024-3-31" << QStringList{"FeeFrm", "UserMail"};
    QTest::newRow("no record in the period") << "2024-2-28" << QStringList{"FeeFrm"};
  }
  void matchedRunOpensReport() {
    QFETCH(QString, endDate);
    QFETCH(QStringList, windows);
    test::BillingFixture fx;
    fx.addRange("0.0.0.0", "255.255.255.255", 0, 0, 1, 1);
    fx.addZone("00:00:00", "23:59:59", 0, 0, 1);
    fx.addLog("2024-03-01", "12:00:00", "li", "10.0.0.1", 3'600'000);
    WriteSetting("qiv", "system", "T1", "x");
    Mainfrm w;
    w.show();
    QList<QWidget*> parents;
    // Replaces the hook from init. For FeeFrm it types in the period, presses start and hands back
    // the result the dialog set itself, which tells the main window how the run went; any other
    // dialog is closed at once.
    ui::setModalHook([&](QDialog& d) {
      opened_ << d.objectName();
      parents << d.parentWidget();
      if (d.objectName() != QLatin1String("FeeFrm")) return int(QDialog::Rejected);
      const QStringList period{"2024-2-1", "0:00", endDate, "0:00"};
      const char* fields[] = {"CountDate", "CountTime", "Count2Date", "Count2Time"};
      for (int i = 0; i < 4; ++i) test::child<QLineEdit>(d, fields[i])->setText(period[i]);
      test::child<QPushButton>(d, "start")->click();
      return d.result();
    });
    QTest::mouseClick(test::child<QPushButton>(w, "FeeCount"), Qt::LeftButton);
    QCOMPARE(opened_, windows);
    // Both dialogs belong to the main window, the report too, although it follows from the billing
    // dialog.
    for (QWidget* p : parents) QCOMPARE(p, &w);
  }

  // A settings file that cannot be parsed is told with its path and line,
  // the window goes on without a title, and the file is left as it was.
  void brokenSettingsAreToldNotFatal() {
    // The folder is made by hand because this test writes the file itself instead of through
    // WriteSetting.
    const QString path = settingsFor("qiv").filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The line without an equals sign is the third, the number the message has to give. The
    // readable title above it does not rescue the file.
    const QByteArray broken = "[system]\nT1=ok\nthis line has no equals sign\n";
    test::TestEnv::writeBytes(path, broken);

    Mainfrm w;
    w.Load();
    QVERIFY(w.isVisible());
    QCOMPARE(prompter_->texts(Kind::Message).size(), 1);
    QVERIFY2(prompter_->texts().first().contains(path), qPrintable(prompter_->texts().first()));
    QVERIFY(prompter_->texts().first().contains("第3行"));

    const struct { const char* button; } buttons[] = {{"FeeCount"}, {"option"}, {"Reset"}};
    for (const auto& b : buttons) {
      prompter_->clear();
      opened_.clear();
      // Reset asks first, and only a Yes leads on to the settings; the other two buttons report
      // the error without a question, so an answer prepared for them would be left over.
      if (QLatin1String(b.button) == QLatin1String("Reset")) prompter_->answerYes();
      QTest::mouseClick(w.findChild<QPushButton*>(b.button), Qt::LeftButton);
      QVERIFY2(!prompter_->texts(Kind::Message).isEmpty(), b.button);
      QVERIFY2(prompter_->texts(Kind::Message).last().contains(path), b.button);
      QVERIFY2(opened_.isEmpty(), b.button);
      QVERIFY(prompter_->drained());
    }
    // Compared byte for byte: neither Load nor a button may write a fresh file over settings the
    // operator could still repair.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), broken);
  }

  void exitEndsTheProgram() {
    Mainfrm w;
    w.show();
    // A timer of 0 ms fires only once the event loop runs, so the click falls inside exec. Clicked
    // earlier, Exit would have no loop to end.
    QTimer::singleShot(0, test::child<QPushButton>(w, "Exit"), [&] {
      QTest::mouseClick(test::child<QPushButton>(w, "Exit"), Qt::LeftButton);
    });
    // A second timer would fail the test if Exit did not end the event loop.
    QTimer guard;
    guard.setSingleShot(true);
    bool timedOut = false;
    connect(&guard, &QTimer::timeout, [&] {
      timedOut = true;
      QCoreApplication::exit(1);
    });
    guard.start(5000);
    // 0 is the result of a regular exit; the guard ends the loop with 1 after five seconds.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!timedOut);
    QVERIFY(!w.isVisible());
  }

 private:
  std::unique_ptr<test::TestEnv> env_;
  std::unique_ptr<test::ScriptedPrompter> prompter_;
  // Object names of the dialogs in the order they were opened, filled by the hook and emptied in
  // init.
  QStringList opened_;
};

QTEST_MAIN(TestMainfrm)
#include "tst_mainfrm.moc"
