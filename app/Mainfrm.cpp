/*
 * Builds the main window and leads from its buttons to initialisation, billing and options. The
 * title setting T1 steers it: empty text is taken to mean that initialisation has not been done,
 * so Load shows a hint and the billing and options buttons first offer to run it. Windows opened
 * from here are local objects run modally, so each lasts until its function returns. A finished
 * billing run signals reportReady, which opens the report.
 */
#include "app/Mainfrm.h"

#include <QApplication>

#include "app/Options.h"
#include "config/Init.h"
#include "gui/billing/FeeFrm.h"
#include "gui/mail/UserMail.h"
#include "gui/ui/Modal.h"
#include "gui/ui/Twips.h"
#include "store/Database.h"
#include "store/Paths.h"
#include "store/Prompter.h"
#include "store/Settings.h"

namespace qiv {

namespace {

const QString kApp = QStringLiteral("qiv");

// Position and size are in twips, converted by ui::rectTw; callers choose only the place, as all
// the buttons share one size.
QPushButton* menuButton(QWidget* parent, const char* name, const QString& caption, int left,
                        int top) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QLatin1String(name));
  b->setGeometry(ui::rectTw(left, top, 1695, 495));
  b->setFont(ui::designFont(QStringLiteral("隶书"), 12));
  return b;
}

}  // namespace

QIcon Mainfrm::programIcon() {
  QIcon icon;
  icon.addFile(QStringLiteral(":/qiv/48x48/qiv.png"), QSize(48, 48));
  icon.addFile(QStringLiteral(":/qiv/256x256/qiv.png"), QSize(256, 256));
  return icon;
}

Mainfrm::Mainfrm(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Mainfrm"));
  setWindowTitle(QStringLiteral("计费系统"));
  setWindowIcon(programIcon());
  resize(ui::px(5340), ui::px(4260));
  setFont(ui::designFont(QStringLiteral("宋体"), 8.25));

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setFont(ui::designFont(QStringLiteral("隶书"), 15));
  Label1->move(ui::px(1320), ui::px(195));

  Reset = menuButton(this, "Reset", QStringLiteral("初始化"), 1905, 1080);
  FeeCount = menuButton(this, "FeeCount", QStringLiteral("计费"), 1920, 1800);
  option = menuButton(this, "option", QStringLiteral("配置"), 1935, 2520);
  Exit = menuButton(this, "Exit", QStringLiteral("退出"), 1920, 3240);

  connect(Reset, &QPushButton::clicked, this, &Mainfrm::Reset_Click);
  connect(FeeCount, &QPushButton::clicked, this, &Mainfrm::FeeCount_Click);
  connect(option, &QPushButton::clicked, this, &Mainfrm::option_Click);
  connect(Exit, &QPushButton::clicked, this, &Mainfrm::Exit_Click);
}

// No value means the settings could not be read, an empty string that no title is set. Callers
// have to keep the two apart, or a damaged file would bring up the offer to initialise.
std::optional<QString> Mainfrm::readTitle() {
  try {
    return ReadSetting(kApp, QStringLiteral("system"), QStringLiteral("T1"), QString());
  } catch (const SettingsError& e) {
    // The file stays as it is, for the operator to mend; the message names it.
    prompter().error(e);
    return std::nullopt;
  }
}

// Runs again after Reset_Click, since initialisation may have changed the title.
void Mainfrm::Load() {
  const std::optional<QString> title = readTitle();
  Label1->setText(title.value_or(QString()));
  Label1->adjustSize();
  show();
  // Draws the window at once, before the message below can hold things up.
  repaint();
  // Without a value the error has already been shown, so no hint follows it.
  if (title && title->isEmpty()) {
    prompter().message(QStringLiteral("请尽快做初始化"), QStringLiteral("警告"));
  }
}

void Mainfrm::Reset_Click() {
  if (prompter().askYesNo(QStringLiteral("真的要初始化吗？"), QStringLiteral("请选择"))) {
    runInit();
  }
  Load();
}

// False only when the settings cannot be read. Declining the offer, or a run that does not
// complete, still gives true, and the window asked for opens.
bool Mainfrm::offerInit() {
  const std::optional<QString> title = readTitle();
  if (!title) return false;
  if (!title->isEmpty()) return true;
  if (prompter().askYesNo(
          QStringLiteral("您尚未做过初始化操作,要现在开始吗？初始化将清除您做过的所有设置。"),
          QStringLiteral("请选择"))) {
    runInit();
  }
  return true;
}

void Mainfrm::FeeCount_Click() {
  if (offerInit()) openFeeFrm();
}

void Mainfrm::option_Click() {
  if (offerInit()) openOptions();
}

void Mainfrm::Exit_Click() {
  QApplication::closeAllWindows();
  // Ends the event loop even if some window declined to close.
  QCoreApplication::exit(0);
}

void Mainfrm::runInit() {
  // After the run's own messages, one that says what it loaded.
  InitCounts counts;
  // Any outcome other than Completed gets no summary, as the counts describe a finished run.
  if (initialise(prompter(), {}, &counts) == InitOutcome::Completed) {
    QString text = initSummary(counts, paths::configFilePath());
    if (logLooksEmpty())
      text += QStringLiteral("\n下一步：按“计费”，在计费窗口中用“导入日志…”导入 Squid 访问日志。");
    prompter().message(text, QStringLiteral("初始化"), Prompter::Icon::Information);
  }
}

bool Mainfrm::logLooksEmpty() {
  // Only qiv.db's own log is looked at; a shared store is filled elsewhere.
  try {
    const QString store = ReadSetting(kApp, QStringLiteral("system"), QStringLiteral("LogStore"));
    // An empty setting counts as sqlite, and the case of the letters does not matter.
    if (!store.isEmpty() && store.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) != 0)
      return false;
    Database db = Database::open(paths::databasePath(), Database::Mode::ReadOnly);
    // EXISTS stops at the first row, so a large log is not counted through.
    Statement any = db.prepare(QStringLiteral("SELECT EXISTS (SELECT 1 FROM proxy)"));
    return any.step() && any.int64(0) == 0;
  } catch (const Error&) {
    // The answer only decides whether a hint is added, so when the log cannot be looked at the
    // hint is left out and no error is shown.
    return false;
  }
}

void Mainfrm::openFeeFrm() {
  // Connected before the window runs, because the signal comes while runModal has control.
  FeeFrm frm(this);
  // The billing window has closed by then; the report opens over this one.
  connect(&frm, &FeeFrm::reportReady, this, &Mainfrm::openReport);
  ui::runModal(frm);
}

void Mainfrm::openReport() {
  UserMail report(ReportServices{mail_, save_, browser_}, this);
  ui::runModal(report);
}

void Mainfrm::openOptions() {
  Options options(this);
  ui::runModal(options);
}

}  // namespace qiv
