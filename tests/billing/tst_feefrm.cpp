// The billing period dialog on the offscreen platform, with the scripted
// prompter and the modal hook standing in for message boxes and windows.
#include <QApplication>
#include <QCalendarWidget>
#include <QFileDialog>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

#include "billing/BillingLock.h"
#include "gui/billing/FeeFrm.h"
#include "gui/billing/PeriodPicker.h"
#include "gui/ui/Modal.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "tests/billing/BillingFixture.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/Widgets.h"

using namespace qiv;
using qiv::test::BillingFixture;
using qiv::test::ScriptedPrompter;

namespace {

// Drives the billing period dialog through its own widgets and checks what an operator would
// notice: messages, focus, window state, the saved period and the output table. A typical test
// builds the fixture, scripts the prompter, seeds settings and rows, and creates the form after
// that, because the form takes the saved period into its fields when it is constructed. A click on
// the confirm button runs the whole computation before it returns, so results are read on the next
// line. The modal hook set in init() notes windows opened along the way.
const QString kApp = QStringLiteral("qiv");
// Caption of messages that refuse the input. A run that starts but finds nothing uses a different
// caption, and orderChecks() relies on that difference.
const QString kInvalid = QStringLiteral("输入非法");

// Sets the texts directly, without key events, so the check tied to Enter does not run here and
// bad text stays in place until the confirm button is clicked.
void fill(FeeFrm& f, const QString& a, const QString& b, const QString& c, const QString& d) {
  test::child<QLineEdit>(f, "CountDate")->setText(a);
  test::child<QLineEdit>(f, "CountTime")->setText(b);
  test::child<QLineEdit>(f, "Count2Date")->setText(c);
  test::child<QLineEdit>(f, "Count2Time")->setText(d);
}

QStringList savedPeriod() {
  return {ReadSetting(kApp, "startup", "date", "<none>"),
          ReadSetting(kApp, "startup", "time", "<none>"),
          ReadSetting(kApp, "end", "date", "<none>"), ReadSetting(kApp, "end", "time", "<none>")};
}

// A log with one record on 2024-03-01 at noon, and tables that charge it.
void oneRecord(BillingFixture& fx) {
  // The range spans the IPv4 addresses from lowest to highest and the zone spans the day, so
  // whether the record is charged depends on the period a test enters.
  fx.addRange("0.0.0.0", "255.255.255.255", 0, 0, 1, 1);
  fx.addZone("00:00:00", "23:59:59", 0, 0, 1);
  fx.addLog("2024-03-01", "12:00:00", "li", "10.0.0.1", 3'600'000);
}

}  // namespace

class TstFeeFrm : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void layout();
  void enterCheck_data();
  void enterCheck();
  void invalidFieldsInOrder();
  void orderChecks_data();
  void orderChecks();
  void cancelKeepsEverything();
  void runAndReopen();
  void emptyLogKeepsWindow();
  void noMatchClosesWindow();
  void failedRunChangesNothing_data();
  void failedRunChangesNothing();
  void proposesMonthBefore_data();
  void proposesMonthBefore();
  void pickers_data();
  void importsASquidLog();
  void pickers();

 private:
  // Class names of dialogs that reached the modal hook. Tests that expect it to be empty prove
  // that the form opens no window itself.
  QStringList opened_;
};

void TstFeeFrm::init() {
  opened_.clear();
  // The hook answers at once with Accepted, so a dialog cannot block the run waiting for an
  // operator. It captures this, which is why cleanup() removes it again.
  ui::setModalHook([this](QDialog& d) {
    opened_.append(QString::fromLatin1(d.metaObject()->className()));
    return int(QDialog::Accepted);
  });
}

void TstFeeFrm::cleanup() { ui::setModalHook(nullptr); }

void TstFeeFrm::layout() {
  BillingFixture fx;
  ScriptedPrompter p;
  FeeFrm f;
  QCOMPARE(f.windowTitle(), QString("数据表"));
  // The other tests look widgets up by these object names, so renaming one in the form breaks them
  // too. The name doubles as the failure text and shows which widget is missing.
  for (const char* name : {"Label1", "CountDate", "Label2", "CountTime", "Label3", "Count2Date",
                           "Label4", "Count2Time", "start", "Command1"}) {
    QVERIFY2(f.findChild<QWidget*>(QLatin1String(name)), name);
  }
  QCOMPARE(test::child<QLabel>(f, "Label3")->text(), QString("终止日期"));
  QCOMPARE(test::child<QPushButton>(f, "start")->text(), QString("确定"));
  QCOMPARE(test::child<QPushButton>(f, "Command1")->text(), QString("取消"));
  QCOMPARE(test::child<QLineEdit>(f, "CountDate")->geometry(), QRect(184, 50, 130, 25));
  QVERIFY(!test::child<QProgressBar>(f, "progress")->isVisible());
  QVERIFY(p.entries().isEmpty());
}

// The field number indexes the edits in enterCheck(): 0 and 1 are the start date and time, 2 and 3
// the end. Valid text moves the focus one step along that order, and from the last field to the
// confirm button; invalid text leaves it where it was.
void TstFeeFrm::enterCheck_data() {
  QTest::addColumn<int>("field");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("message");  // empty: valid
  QTest::addColumn<QString>("focus");
  QTest::newRow("start date") << 0 << "2024-3-1"
                              << ""
                              << "CountTime";
  QTest::newRow("start time 8:30") << 1 << "8:30"
                                   << ""
                                   << "Count2Date";
  // A time is accepted in a date field, and the row below shows the reverse, so the field check
  // does not tell the two kinds apart.
  QTest::newRow("time in a date field") << 2 << "8:30"
                                        << ""
                                        << "Count2Time";
  QTest::newRow("date in a time field") << 3 << "2024/3/1"
                                        << ""
                                        << "start";
  QTest::newRow("empty start date") << 0 << ""
                                    << "计费开始日期不是合法日期值"
                                    << "CountDate";
  QTest::newRow("bad start time") << 1 << "25:00"
                                  << "计费开始时间不是合法时间值"
                                  << "CountTime";
  // February 2024 has 29 days, so this text has the right shape and fails on the calendar alone.
  QTest::newRow("bad end date") << 2 << "2024-2-30"
                                << "计费截止日期不是合法日期值"
                                << "Count2Date";
  QTest::newRow("bad end time") << 3 << "noon"
                                << "计费截止时间不是合法时间值"
                                << "Count2Time";
}

void TstFeeFrm::enterCheck() {
  QFETCH(int, field);
  QFETCH(QString, text);
  QFETCH(QString, message);
  QFETCH(QString, focus);
  BillingFixture fx;
  ScriptedPrompter p;
  FeeFrm f;
  f.show();
  QLineEdit* edits[] = {
      test::child<QLineEdit>(f, "CountDate"), test::child<QLineEdit>(f, "CountTime"),
      test::child<QLineEdit>(f, "Count2Date"), test::child<QLineEdit>(f, "Count2Time")};
  edits[field]->setFocus();
  edits[field]->setText(text);
  QTest::keyClick(edits[field], Qt::Key_Return);
  // The form's own focusWidget() is asked because it does not depend on the window being active,
  // which an offscreen platform need not provide.
  QCOMPARE(f.focusWidget()->objectName(), focus);
  if (message.isEmpty()) {
    QVERIFY(p.entries().isEmpty());
    QCOMPARE(int(f.InputError), 0);
  } else {
    QCOMPARE(p.texts(), QStringList{message});
    QCOMPARE(p.entries().at(0).caption, kInvalid);
    QCOMPARE(p.entries().at(0).icon, Prompter::Icon::Warning);
    QCOMPARE(int(f.InputError), -1);
  }
  // Other keys pass through; Enter never presses a button.
  QTest::keyClick(edits[field], Qt::Key_A);
  // The key goes to the edited field even if the focus has moved on. setText() leaves the cursor
  // at the end, so the letter is appended.
  QCOMPARE(edits[field]->text(), text + "a");
  QVERIFY(f.isVisible());
  // Enter checks a field but saves nothing, whether the text was valid or not.
  QVERIFY(savedPeriod().contains("<none>"));
}

// The confirm button checks the four fields together and reports each bad one in field order,
// instead of stopping at the first.
void TstFeeFrm::invalidFieldsInOrder() {
  BillingFixture fx;
  ScriptedPrompter p;
  oneRecord(fx);
  FeeFrm f;
  f.show();
  // The end date is before the start date too, but no order check runs.
  fill(f, "2024-3-2", "bad", "2024-3-1", "");
  test::child<QPushButton>(f, "start")->click();
  QCOMPARE(p.texts(), QStringList({"计费开始时间不是合法时间值", "计费截止时间不是合法时间值"}));
  QCOMPARE(int(f.InputError), -1);
  QVERIFY(f.isVisible());
  QVERIFY(savedPeriod().contains("<none>"));

  // Corrected, the next confirmation runs the computation.
  p.clear();
  fill(f, "2024-2-1", "0:00", "2024-3-31", "0:00");
  test::child<QPushButton>(f, "start")->click();
  // The same form is used again, so an error left over from the first attempt must not block the
  // second.
  QVERIFY(p.entries().isEmpty());
  QCOMPARE(fx.output().size(), 1);
}

void TstFeeFrm::orderChecks_data() {
  QTest::addColumn<QStringList>("period");
  QTest::addColumn<QStringList>("messages");
  // The later end time does not make up for the earlier end date: the dates are compared first,
  // and the message names the date.
  QTest::newRow("end date a day before, later time")
      << QStringList{"2024-3-2", "8:00", "2024-3-1", "9:00"}
      << QStringList{"开始计费的日期迟于截止日期"};
  QTest::newRow("same date, end a second early")
      << QStringList{"2024-3-1", "8:00:00", "2024-3-1", "7:59:59"}
      << QStringList{"开始计费的时间迟于截止时间"};
  // Equal bounds pass the order check even when written differently. The run then finds nothing,
  // since the record is at 12:00 and the period is the single moment 8:00.
  QTest::newRow("equal start and end") << QStringList{"2024-3-1", "8:00", "2024-03-01", "8:00:00"}
                                       << QStringList{"没有合乎条件的记录"};
  // The start time 9:00 is later than the end time 8:00, but the dates differ, so the times are
  // not held against each other. The record at noon on 2024-03-01 lies inside, hence no message.
  QTest::newRow("times compared apart from dates")
      << QStringList{"2024-3-1", "9:00", "2024-3-2", "8:00"} << QStringList();
}

void TstFeeFrm::orderChecks() {
  QFETCH(QStringList, period);
  QFETCH(QStringList, messages);
  BillingFixture fx;
  ScriptedPrompter p;
  oneRecord(fx);
  FeeFrm f;
  f.show();
  fill(f, period[0], period[1], period[2], period[3]);
  test::child<QPushButton>(f, "start")->click();
  QCOMPARE(p.texts(), messages);
  // Both order messages begin with this word and the "no matching record" message does not, so the
  // prefix separates a refused period from a run that found nothing.
  const bool failed = !messages.isEmpty() && messages[0].startsWith("开始");
  if (!messages.isEmpty()) {
    QCOMPARE(p.entries().at(0).caption, failed ? kInvalid : QString("查询失败"));
  }
  // A failed check saves nothing and keeps the window; a passed one saves
  // the texts as typed.
  QCOMPARE(savedPeriod().contains("<none>"), failed);
  QCOMPARE(f.isVisible(), failed);
}

void TstFeeFrm::cancelKeepsEverything() {
  BillingFixture fx;
  ScriptedPrompter p;
  oneRecord(fx);
  // Must come before the form is created, or the field checked below would not show this date.
  WriteSetting(kApp, "startup", "date", "2024-1-1");
  fx.db.exec("INSERT INTO output (Name, TotalFee) VALUES ('old', 1.5)");
  FeeFrm f;
  QCOMPARE(test::child<QLineEdit>(f, "CountDate")->text(), QString("2024-1-1"));
  // An entry that was never saved appears as an empty field.
  QCOMPARE(test::child<QLineEdit>(f, "CountTime")->text(), QString());
  f.show();
  fill(f, "2024-2-1", "0:00", "2024-3-31", "0:00");
  test::child<QPushButton>(f, "Command1")->click();
  QVERIFY(!f.isVisible());
  QCOMPARE(f.result(), int(QDialog::Rejected));
  QCOMPARE(ReadSetting(kApp, "startup", "date"), QString("2024-1-1"));
  QCOMPARE(fx.output().size(), 1);
  QVERIFY(opened_.isEmpty());
}

void TstFeeFrm::runAndReopen() {
  BillingFixture fx;
  ScriptedPrompter p;
  oneRecord(fx);
  fx.db.exec("INSERT INTO output (Name, TotalFee) VALUES ('old', 1.5)");
  {
    FeeFrm f;
    f.show();
    fill(f, " 2024年2月1日", "0:00", "2024.3.31", "23:59");
    // The report is the opener's to show, once this window has closed.
    QList<bool> visibleWhenReady;
    connect(&f, &FeeFrm::reportReady, [&] { visibleWhenReady << f.isVisible(); });
    test::child<QPushButton>(f, "start")->click();
    // One element means the signal came exactly once, and its value false means the window was
    // already hidden when it came.
    QCOMPARE(visibleWhenReady, QList<bool>{false});
    // Unlike a mouse click, click() does not move the focus, so the form itself must have put it
    // on the button.
    QCOMPARE(f.focusWidget(), test::child<QPushButton>(f, "start"));
    QVERIFY(p.entries().isEmpty());
    QVERIFY(!f.isVisible());
    QCOMPARE(f.result(), int(QDialog::Accepted));
    QVERIFY(!test::child<QProgressBar>(f, "progress")->isVisible());
    // The busy state has to be both entered and left, which takes at least two calls.
    QVERIFY(p.busyCalls() >= 2);
    QVERIFY(!p.busy());
  }
  QVERIFY(opened_.isEmpty());
  const auto rows = fx.output();
  // The table held the row 'old' before the run, so a single row named li shows that a run
  // replaces earlier output rather than adding to it.
  QCOMPARE(rows.size(), 1);
  QCOMPARE(rows[0]["Name"].toString(), QString("li"));
  QCOMPARE(rows[0]["No"].toLongLong(), 1LL);
  QCOMPARE(rows[0]["TotalFee"].toDouble(), 1.0);
  // The texts are saved as typed, with the leading blank and the mixed date styles, not in a
  // normalised form.
  QCOMPARE(savedPeriod(), QStringList({" 2024年2月1日", "0:00", "2024.3.31", "23:59"}));

  FeeFrm again;
  QCOMPARE(test::child<QLineEdit>(again, "CountDate")->text(), QString(" 2024年2月1日"));
  QCOMPARE(test::child<QLineEdit>(again, "Count2Time")->text(), QString("23:59"));
  QCOMPARE(int(again.InputError), 0);
}

// With no record in the log, the run still saves the period and clears the old output, but the
// window stays open and no report is announced. Compare noMatchClosesWindow(), where the log has a
// record outside the period and the window closes.
void TstFeeFrm::emptyLogKeepsWindow() {
  BillingFixture fx;
  ScriptedPrompter p;
  fx.db.exec("INSERT INTO output (Name, TotalFee) VALUES ('old', 1.5)");
  FeeFrm f;
  QSignalSpy ready(&f, &FeeFrm::reportReady);
  f.show();
  fill(f, "2024-2-1", "0:00", "2024-3-31", "0:00");
  test::child<QPushButton>(f, "start")->click();
  QCOMPARE(p.texts(), QStringList{"记录文件为空"});
  QVERIFY(f.isVisible());
  QVERIFY(fx.output().isEmpty());
  QCOMPARE(savedPeriod(), QStringList({"2024-2-1", "0:00", "2024-3-31", "0:00"}));
  QVERIFY(opened_.isEmpty());
  QCOMPARE(ready.count(), 0);
}

void TstFeeFrm::noMatchClosesWindow() {
  BillingFixture fx;
  ScriptedPrompter p;
  oneRecord(fx);
  FeeFrm f;
  QSignalSpy ready(&f, &FeeFrm::reportReady);
  f.show();
  fill(f, "2024-4-1", "0:00", "2024-4-30", "0:00");
  test::child<QPushButton>(f, "start")->click();
  QCOMPARE(p.texts(), QStringList{"没有合乎条件的记录"});
  QVERIFY(!f.isVisible());
  QVERIFY(opened_.isEmpty());
  QCOMPARE(ready.count(), 0);
}

// An empty waitText means that no wait prompt may appear: an overflow cannot be cured by waiting,
// while a held database or a running billing can.
void TstFeeFrm::failedRunChangesNothing_data() {
  QTest::addColumn<QString>("trouble");
  QTest::addColumn<QString>("waitText");
  QTest::addColumn<QString>("error");
  QTest::newRow("import holds the database") << "locked"
                                             << "正被另一个程序使用"
                                             << "database is locked";
  QTest::newRow("another billing run") << "billing"
                                       << "另一次计费正在数据库"
                                       << "another billing run";
  QTest::newRow("sum beyond 64 bits") << "overflow" << QString() << "用户“big”的 CheapRecvd";
}

// The operator cancels the wait, or the run stops on its own: the period and
// output stay as they were and the window stays open for another try.
void TstFeeFrm::failedRunChangesNothing() {
  QFETCH(QString, trouble);
  QFETCH(QString, waitText);
  QFETCH(QString, error);
  BillingFixture fx;
  ScriptedPrompter p;
  oneRecord(fx);
  // Seeds a period that differs from the one entered below, so an unwanted save would show up as
  // changed values.
  savePeriod(PeriodTexts{{"2024-1-1", "0:00", "2024-1-31", "0:00"}});
  fx.db.exec("INSERT INTO output (Name, TotalFee) VALUES ('old', 1.5)");
  // Declared in this order so that the transaction is destroyed before the connection it was
  // started on.
  std::optional<Database> other;
  std::optional<Transaction> hold;
  std::optional<BillingLock> running;
  if (trouble == "locked") {
    other.emplace(Database::open(fx.env.databasePath()));
    hold.emplace(*other);
  } else if (trouble == "billing") {
    running.emplace(fx.env.databasePath());
  } else {
    for (int i = 0; i < 10; ++i) {
      // Nine such values add up to 8999999999999999991 and still fit in a signed 64-bit number,
      // whose maximum is 9223372036854775807. The tenth passes it.
      fx.addLog("2024-03-02", "12:00:00", "big", "10.0.0.1", 1000, 0,
                qint64(999'999'999'999'999'999));
    }
  }
  // Has to be scripted before the click, because the click does not return until the wait has
  // ended.
  p.cancelWaitAfter(2);
  FeeFrm f;
  QSignalSpy ready(&f, &FeeFrm::reportReady);
  f.show();
  fill(f, "2024-2-1", "0:00", "2024-3-31", "0:00");
  test::child<QPushButton>(f, "start")->click();
  const QStringList waits = p.texts(ScriptedPrompter::Kind::Wait);
  if (waitText.isEmpty()) {
    QVERIFY(waits.isEmpty());
  } else {
    QCOMPARE(waits.size(), 1);
    QVERIFY2(waits[0].contains(waitText) && waits[0].contains(fx.env.databasePath()),
             qPrintable(waits[0]));
  }
  const QStringList messages = p.texts(ScriptedPrompter::Kind::Message);
  QCOMPARE(messages.size(), 1);
  // The message must give the cause and also end by telling the operator that nothing was changed.
  QVERIFY2(messages[0].contains(error) && messages[0].endsWith("本次计费未作任何更改。"),
           qPrintable(messages[0]));
  QVERIFY(f.isVisible());
  QVERIFY(!test::child<QProgressBar>(f, "progress")->isVisible());
  QVERIFY(!p.busy());
  QVERIFY(opened_.isEmpty());
  QCOMPARE(ready.count(), 0);
  QCOMPARE(savedPeriod(), QStringList({"2024-1-1", "0:00", "2024-1-31", "0:00"}));
  // Ends the second connection's transaction before the output is read. In the other two cases the
  // optional is empty and this does nothing.
  hold.reset();
  const auto rows = fx.output();
  QCOMPARE(rows.size(), 1);
  QCOMPARE(rows[0]["Name"].toString(), QString("old"));
}

void TstFeeFrm::proposesMonthBefore_data() {
  QTest::addColumn<QDate>("today");
  QTest::addColumn<QStringList>("proposed");
  QTest::newRow("mid-month") << QDate(2024, 4, 17)
                             << QStringList{"2024-02-29", "23:59:59", "2024-04-01", "00:00:00"};
  QTest::newRow("January") << QDate(2025, 1, 1)
                           << QStringList{"2024-11-30", "23:59:59", "2025-01-01", "00:00:00"};
}

void TstFeeFrm::proposesMonthBefore() {
  QFETCH(QDate, today);
  QFETCH(QStringList, proposed);
  const PeriodTexts t = monthBefore(today);
  QCOMPARE(QStringList(t.text.begin(), t.text.end()), proposed);

  // The window offers it while no period is saved, and nothing is saved by
  // offering it.
  BillingFixture fx;
  ScriptedPrompter p;
  {
    FeeFrm f;
    const PeriodTexts now = monthBefore(QDate::currentDate());
    for (int i = 0; i < PeriodTexts::FieldCount; ++i) {
      const char* names[] = {"CountDate", "CountTime", "Count2Date", "Count2Time"};
      QCOMPARE(test::child<QLineEdit>(f, names[i])->text(), now[i]);
    }
  }
  QCOMPARE(savedPeriod(), QStringList({"<none>", "<none>", "<none>", "<none>"}));
  // A saved period, even one with an empty field, is shown as saved.
  WriteSetting(kApp, "startup", "date", "2024-3-1");
  FeeFrm f;
  QCOMPARE(test::child<QLineEdit>(f, "CountDate")->text(), QString("2024-3-1"));
  QCOMPARE(test::child<QLineEdit>(f, "CountTime")->text(), QString());
}

void TstFeeFrm::pickers_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("shown");   // what the popup starts from
  QTest::addColumn<QString>("picked");  // what the field holds after the pick
  QTest::addColumn<QString>("next");
  QTest::newRow("start date") << "CountDate"
                              << "2024年3月5日"
                              << "2024-03-05"
                              << "2024-03-12"
                              << "CountTime";
  QTest::newRow("end date") << "Count2Date"
                            << "2024-3-31 8:00"
                            << "2024-03-31"
                            << "2024-04-07"
                            << "Count2Time";
  QTest::newRow("start time") << "CountTime"
                              << "8:30"
                              << "08:30:00"
                              << "09:30:00"
                              << "Count2Date";
  QTest::newRow("end time") << "Count2Time"
                            << "2024-3-1 23:00"
                            << "23:00:00"
                            << "00:00:00"
                            << "start";
}

void TstFeeFrm::pickers() {
  QFETCH(QString, field);
  QFETCH(QString, typed);
  QFETCH(QString, shown);
  QFETCH(QString, picked);
  QFETCH(QString, next);
  BillingFixture fx;
  ScriptedPrompter p;
  FeeFrm f;
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  auto* edit = test::child<QLineEdit>(f, field.toLatin1().constData());
  auto* pick = test::child<PeriodPicker>(f, (field + "Pick").toLatin1().constData());
  // Beside its field, inside the frame.
  QCOMPARE(pick->y(), edit->y());
  QVERIFY(pick->x() > edit->geometry().right());
  QVERIFY(pick->geometry().right() < test::child<QFrame>(f, "Line4")->x());
  edit->setText(typed);
  QTest::mouseClick(pick, Qt::LeftButton);
  QVERIFY(pick->popup()->isVisible());
  if (auto* cal = pick->popup()->findChild<QCalendarWidget*>("calendar")) {
    QCOMPARE(cal->selectedDate().toString(Qt::ISODate), shown);
    // A week later, taken with Enter as a person at the keyboard would.
    QTest::keyClick(cal->focusWidget() ? cal->focusWidget() : cal, Qt::Key_Down);
    QTest::keyClick(cal->focusWidget() ? cal->focusWidget() : cal, Qt::Key_Return);
  } else {
    auto* time = pick->popup()->findChild<QTimeEdit*>("time");
    QCOMPARE(time->time().toString("HH:mm:ss"), shown);
    time->setTime(QTime::fromString(picked, "HH:mm:ss"));
    QTest::mouseClick(pick->popup()->findChild<QPushButton*>("timeOk"), Qt::LeftButton);
  }
  QCOMPARE(edit->text(), picked);
  QVERIFY(!pick->popup()->isVisible());
  QCOMPARE(f.focusWidget(), edit);
  // The field goes on as typed: Enter checks it and moves on.
  QTest::keyClick(edit, Qt::Key_Return);
  QCOMPARE(f.focusWidget()->objectName(), next);
  QVERIFY(p.entries().isEmpty());
}

// 导入日志: a Squid log chosen in the file dialog goes into the log table
// as qivctl import puts it there; the box names what was read and shows the
// lines that could not be; the run then bills it from the same window.
void TstFeeFrm::importsASquidLog() {
  BillingFixture fx;
  ScriptedPrompter p;
  fx.addRange("0.0.0.0", "255.255.255.255", 0, 0, 1, 1);
  fx.addZone("00:00:00", "23:59:59", 0, 0, 1);
  QTemporaryDir dir;
  const QString log = dir.filePath("access.log");
  {
    QFile f(log);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(
        "1709294400.000   3600000 10.0.0.5 TCP_MISS/200 1000 GET http://a.example/ li "
        "HIER_DIRECT/192.0.2.1 text/html\n"
        "1709298000.000   1800000 10.0.0.6 TCP_MISS/200 2000 GET http://b.example/ wang "
        "HIER_DIRECT/192.0.2.2 text/html\n"
        "this line is no squid line\n");
  }
  QStringList asked;
  ui::setModalHook([&](QDialog& d) {
    auto* files = qobject_cast<QFileDialog*>(&d);
    if (!files) return int(QDialog::Rejected);
    asked << files->objectName() << files->windowTitle();
    files->selectFile(log);
    return int(QDialog::Accepted);
  });
  FeeFrm f;
  f.show();
  auto* import = test::child<QPushButton>(f, "ImportLog");
  QCOMPARE(import->text(), QString("导入日志…"));
  // In the row of 确定, left of it, inside the window.
  QCOMPARE(import->y(), test::child<QPushButton>(f, "start")->y());
  QVERIFY(import->geometry().right() < test::child<QPushButton>(f, "start")->x());
  QVERIFY(import->x() > 0);
  QTest::mouseClick(import, Qt::LeftButton);
  QCOMPARE(asked, (QStringList{"ImportLogDialog", "导入 Squid 访问日志"}));
  QCOMPARE(p.entries().size(), 1);
  const QString text = p.entries()[0].text;
  QVERIFY2(text.startsWith(QDir::toNativeSeparators(log) + "：读取 3 行，新增 2 条记录，跳过 0 行，"
                                                           "无法识别 1 行。\n"),
           qPrintable(text));
  QVERIFY2(text.contains("无法识别的 1 行保存在 rejected 表中") &&
               text.contains("this line is no squid line"),
           qPrintable(text));
  QCOMPARE(p.entries()[0].caption, QString("错误"));
  QVERIFY(!test::child<QProgressBar>(f, "progress")->isVisible());
  QVERIFY(import->isEnabled() && test::child<QPushButton>(f, "start")->isEnabled());
  {
    Statement rows = fx.db.prepare("SELECT COUNT(*) FROM proxy");
    QVERIFY(rows.step());
    QCOMPARE(rows.int64(0), 2);
  }

  // Read again: nothing new, nothing doubled, and that is no fault.
  p.clear();
  QTest::mouseClick(import, Qt::LeftButton);
  QCOMPARE(p.entries().size(), 1);
  QVERIFY2(p.texts()[0].startsWith(QDir::toNativeSeparators(log) + "：读取 0 行，新增 0 条记录"),
           qPrintable(p.texts()[0]));
  QCOMPARE(p.entries()[0].caption, QString("请注意"));
  QCOMPARE(p.entries()[0].icon, Prompter::Icon::Information);

  // The way on: the imported log is billed from here.
  p.clear();
  ui::setModalHook([](QDialog&) { return int(QDialog::Accepted); });
  fill(f, "2024-2-1", "0:00", "2024-3-31", "0:00");
  test::child<QPushButton>(f, "start")->click();
  QVERIFY(p.entries().isEmpty());
  QCOMPARE(fx.output().size(), 2);
}

QTEST_MAIN(TstFeeFrm)
#include "tst_feefrm.moc"
