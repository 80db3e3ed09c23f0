/*
 * Lets the operator enter a billing period, bill the log store for it and import Squid logs, from
 * one dialog. Load fills the four fields from the saved period; start_Click checks them again and
 * hands their texts to BillingRun, whose hooks drive the progress bar and close the dialog.
 * reportReady goes out only after a run has returned with matched records. InputError carries a
 * failed check from fieldKeyPress to start_Click, and importing_ keeps the dialog open while an
 * import spins an event loop of its own.
 */
#include "gui/billing/FeeFrm.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <algorithm>

#include "billing/BillingRun.h"
#include "gui/billing/LogImport.h"
#include "gui/billing/PeriodPicker.h"
#include "gui/ui/Modal.h"
#include "gui/ui/Twips.h"
#include "logstore/LogStoreUrl.h"
#include "logstore/PgBilling.h"
#include "logstore/PgConnection.h"
#include "store/Paths.h"
#include "store/Prompter.h"
#include "store/Settings.h"

namespace qiv {

namespace {

QLabel* fieldLabel(QWidget* parent, const char* name, const QString& text, int top) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  l->setFont(ui::designFont(QStringLiteral("隶书"), 12));
  l->move(ui::px(1605), ui::px(top));
  // Has to follow setFont and the text, since the size is computed from both.
  l->adjustSize();
  return l;
}

QLineEdit* field(QWidget* parent, const char* name, int top) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QLatin1String(name));
  e->setGeometry(ui::rectTw(2760, top, 1950, 375));
  return e;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int left, int top) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QLatin1String(name));
  b->setGeometry(ui::rectTw(left, top, 1530, 495));
  b->setFont(ui::designFont(QStringLiteral("宋体"), 10.5));
  return b;
}

// Returns nothing because the line needs no later access; the parent owns and deletes it.
void frameLine(QWidget* parent, const char* name, QFrame::Shape shape, QRect r) {
  auto* f = new QFrame(parent);
  f->setObjectName(QLatin1String(name));
  f->setFrameShape(shape);
  f->setFrameShadow(QFrame::Sunken);
  f->setGeometry(r);
}

// The log of a run in the store: a PostgreSQL one is connected now, so that
// one that cannot be reached stops the run before it waits or changes anything.
}  // namespace

FeeFrm::FeeFrm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FeeFrm"));
  setWindowTitle(QStringLiteral("数据表"));
  resize(ui::px(5910), ui::px(5070));

  // The four lines share their outer corners: 915 + 4200 and 5085 + 30 both end at 5115, 390 +
  // 3225 and 3585 + 30 both at 3615. Moving one means moving its neighbours.
  frameLine(this, "Line1", QFrame::HLine, ui::rectTw(915, 390, 4200, 30));
  frameLine(this, "Line2", QFrame::HLine, ui::rectTw(915, 3585, 4200, 30));
  frameLine(this, "Line3", QFrame::VLine, ui::rectTw(915, 390, 30, 3225));
  frameLine(this, "Line4", QFrame::VLine, ui::rectTw(5085, 390, 30, 3225));

  Label1 = fieldLabel(this, "Label1", QStringLiteral("起始日期"), 750);
  CountDate = field(this, "CountDate", 750);
  Label2 = fieldLabel(this, "Label2", QStringLiteral("起始时间"), 1350);
  CountTime = field(this, "CountTime", 1350);
  Label3 = fieldLabel(this, "Label3", QStringLiteral("终止日期"), 2190);
  Count2Date = field(this, "Count2Date", 2190);
  Label4 = fieldLabel(this, "Label4", QStringLiteral("终止时间"), 2790);
  Count2Time = field(this, "Count2Time", 2790);
  start = button(this, "start", QStringLiteral("确定"), 2310, 4215);
  Command1 = button(this, "Command1", QStringLiteral("取消"), 4170, 4200);
  // Left of 确定: the log a run needs, read in from here.
  ImportLog = button(this, "ImportLog", QStringLiteral("导入日志…"), 690, 4215);
  // Push buttons in a dialog are auto-default; without this, Enter could open the import instead
  // of starting the run.
  ImportLog->setAutoDefault(false);
  ImportLog->setToolTip(QStringLiteral("把 Squid 访问日志导入计费用的日志表"));

  // Shown while the scan runs: records read of all records.
  progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("progress"));
  // Fits between the frame, which ends at 3615, and the buttons, which begin at 4200: the bar
  // takes 3720 to 4020.
  progress->setGeometry(ui::rectTw(915, 3720, 4200, 300));
  progress->setTextVisible(true);
  progress->hide();

  // The position in this array must agree with the PeriodTexts index, because Load, texts and the
  // field checks use one number for both.
  fields_ = {CountDate, CountTime, Count2Date, Count2Time};
  // A calendar (a time for the time fields) beside each field, inside the frame.
  for (int f = 0; f < PeriodTexts::FieldCount; ++f) {
    QLineEdit* e = fields_[size_t(f)];
    const bool date = f == PeriodTexts::StartDate || f == PeriodTexts::EndDate;
    auto* pick =
        new PeriodPicker(e, date ? PeriodPicker::Kind::Date : PeriodPicker::Kind::Time, this);
    // Placed from the field's own geometry, so the field must have been laid out before.
    pick->setGeometry(e->geometry().right() + ui::px(30), e->y(), ui::px(330), e->height());
  }
  for (QLineEdit* e : fields_) e->installEventFilter(this);
  // Each call puts its second widget right after its first, so the calls form one chain and their
  // order matters.
  setTabOrder(CountDate, CountTime);
  setTabOrder(CountTime, Count2Date);
  setTabOrder(Count2Date, Count2Time);
  setTabOrder(Count2Time, start);
  setTabOrder(start, Command1);

  connect(start, &QPushButton::clicked, this, &FeeFrm::start_Click);
  connect(Command1, &QPushButton::clicked, this, &FeeFrm::Command1_Click);
  connect(ImportLog, &QPushButton::clicked, this, &FeeFrm::ImportLog_Click);

  Load();
}

// Neither a database nor a settings failure keeps the dialog from opening: each is reported, and
// the fields are filled with whatever t holds by then.
void FeeFrm::Load() {
  try {
    db_.emplace(Database::open(paths::databasePath()));
  } catch (const DbError& e) {
    // When open throws, emplace is not reached and an earlier connection would stay; the reset
    // leaves db_ empty, which makes start_Click try the opening again.
    db_.reset();
    prompter().error(e);
  }
  InputError = 0;
  PeriodTexts t;
  try {
    t = loadPeriod();
    // A first run offers the month before; a period partly saved stays as it is.
    if (std::all_of(t.text.begin(), t.text.end(), [](const QString& s) { return s.isEmpty(); })) {
      t = monthBefore(QDate::currentDate());
    }
  } catch (const SettingsError& e) {
    prompter().error(e);
  }
  for (int f = 0; f < PeriodTexts::FieldCount; ++f) fields_[size_t(f)]->setText(t[f]);
}

// Catches Return and the keypad's Enter in the four period fields only; other events, and Enter
// elsewhere, take the dialog's normal path.
bool FeeFrm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      for (int f = 0; f < PeriodTexts::FieldCount; ++f) {
        if (watched == fields_[size_t(f)]) {
          fieldKeyPress(f, 13);
          // Enter does nothing else in a field; passed on, it would press
          // the dialog's default button.
          return true;
        }
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

// A field that passes hands the focus to the next one, the last field to the start button. A
// failure only sets InputError; nothing here clears it, so several calls in a row keep an earlier
// failure.
void FeeFrm::fieldKeyPress(int field, int keyAscii) {
  if (keyAscii != 13) return;
  if (checkPeriodField(field, fields_[size_t(field)]->text(), prompter())) {
    if (field + 1 < PeriodTexts::FieldCount) {
      fields_[size_t(field) + 1]->setFocus();
    } else {
      start->setFocus();
    }
  } else {
    InputError = -1;
  }
}

PeriodTexts FeeFrm::texts() const {
  PeriodTexts t;
  for (int f = 0; f < PeriodTexts::FieldCount; ++f) t[f] = fields_[size_t(f)]->text();
  return t;
}

void FeeFrm::start_Click() {
  // A failed Enter check may have left -1 here from before; the fields are judged afresh.
  InputError = 0;
  for (int f = 0; f < PeriodTexts::FieldCount; ++f) fieldKeyPress(f, 13);
  const PeriodTexts t = texts();
  // The order of start and end is compared only once each field has passed by itself.
  if (InputError == 0 && !checkPeriodOrder(t, prompter())) InputError = -1;
  if (InputError == -1) return;

  ScanResult result;
  try {
    // The log store (system/LogStore) is connected before the run starts.
    QString storeError;
    const auto store = configuredLogStore(std::nullopt, &storeError);
    // Turned into an exception so that a missing store takes the same way out, through runFailed,
    // as an error in the run.
    if (!store) throw LogStoreError(storeError);
    const BillingRun run(logSnapshotsOf(*store), defaultConnections());
    // Empty when Load could not open the database; this is the second attempt.
    if (!db_) db_.emplace(Database::open(paths::databasePath()));
    BillingRun::Hooks hooks;
    hooks.started = [this] {
      progress->setValue(0);
      progress->show();
    };
    // For example, 450 records read of 1800 show 25. A total of 0 shows 0 instead of dividing by
    // it, and the cap holds the bar at 100 if more are read than were counted.
    hooks.progress = [this](qint64 read, qint64 total) {
      // Percent, so that any number of records fits the bar.
      progress->setMaximum(100);
      progress->setValue(total > 0 ? int(std::min<qint64>(100, read * 100 / total)) : 0);
      // Paints at once; an ordinary update would wait for the event loop, which this slot is
      // holding up.
      progress->repaint();
    };
    // Called from inside run, so the dialog is already closed when the result is looked at below.
    hooks.scanDone = [this] {
      progress->hide();
      done(QDialog::Accepted);
    };
    result = run.run(*db_, t, prompter(), hooks);
  } catch (const Error& e) {
    runFailed(e.message());
    return;
  }
  progress->hide();
  // Sent after run has returned, not from scanDone, because the outcome is known only then.
  if (result.outcome == ScanResult::Outcome::Matched) emit reportReady();
}

void FeeFrm::runFailed(const QString& why) {
  progress->hide();
  // The window stays open, so the operator can try again.
  prompter().message(why + QStringLiteral("\n本次计费未作任何更改。"), QStringLiteral("错误"),
                     Prompter::Icon::Exclamation);
}

void FeeFrm::Command1_Click() { reject(); }

// Escape and the window's close button arrive here too, so this one test covers them along with
// Command1.
void FeeFrm::reject() {
  if (!importing_) QDialog::reject();
}

namespace {

// Where the next import starts: the folder of the last one, else Squid's.
QString& logFolder() {
  // Evaluated on the first call only. The reference lets ImportLog_Click store the last folder,
  // which is kept until the program ends.
  static QString folder = QDir(QStringLiteral("/var/log/squid")).exists()
                              ? QStringLiteral("/var/log/squid")
                              : QDir::homePath();
  return folder;
}

}  // namespace

// Runs the import to its end before returning, although the window keeps handling events
// meanwhile; the steps before and after the call therefore block and restore the controls.
void FeeFrm::ImportLog_Click() {
  QFileDialog ask(this, QStringLiteral("导入 Squid 访问日志"), logFolder(),
                  QStringLiteral("Squid 访问日志 (access.log* *.log *.gz *.xz *.bz2 *.zst);;"
                                 "所有文件 (*)"));
  ask.setObjectName(QStringLiteral("ImportLogDialog"));
  ask.setFileMode(QFileDialog::ExistingFiles);
  ask.setAcceptMode(QFileDialog::AcceptOpen);
  // The same dialog with or without a desktop.
  ask.setOption(QFileDialog::DontUseNativeDialog);
  if (ui::runModal(ask) != QDialog::Accepted || ask.selectedFiles().isEmpty()) return;
  QStringList files;
  // Absolute paths, since the progress count looks the files up by their path text.
  for (const QString& f : ask.selectedFiles()) files << QFileInfo(f).absoluteFilePath();
  logFolder() = QFileInfo(files.first()).absolutePath();

  importing_ = true;
  // LogImport::run processes events while it waits, so a click could otherwise start a billing run
  // or a second import in the middle of this one.
  for (QWidget* w : std::initializer_list<QWidget*>{start, Command1, ImportLog})
    w->setEnabled(false);
  progress->setRange(0, 0);  // busy until the first count
  progress->setFormat(QStringLiteral("正在导入…"));
  progress->show();
  const LogImport::Outcome outcome = LogImport::run(files, [this](qint64 lines) {
    // A negative count means that progress cannot be read; the bar then stays in its busy state.
    // Otherwise the text carries the count and the bar stays at 0, as the total is not known.
    if (lines >= 0) {
      progress->setRange(0, 100);
      progress->setValue(0);
      progress->setFormat(QStringLiteral("正在导入：已读 %1 行").arg(lines));
    }
  });
  progress->hide();
  // Back to Qt's default percent text and a plain range, which the billing run's progress relies
  // on.
  progress->setFormat(QStringLiteral("%p%"));
  progress->setRange(0, 100);
  for (QWidget* w : std::initializer_list<QWidget*>{start, Command1, ImportLog})
    w->setEnabled(true);
  importing_ = false;
  bool complete = false;
  const QString text = LogImport::summary(outcome, &complete);
  prompter().message(text, complete ? QStringLiteral("请注意") : QStringLiteral("错误"),
                     complete ? Prompter::Icon::Information : Prompter::Icon::Exclamation);
}

}  // namespace qiv
