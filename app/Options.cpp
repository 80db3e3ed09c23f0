#include "app/Options.h"

#include <QGuiApplication>
#include <QScreen>

#include "gui/editors/EmailAddr.h"
#include "gui/editors/IPData.h"
#include "gui/editors/PayData.h"
#include "gui/editors/TimeData.h"
#include "gui/editors/UserData.h"
#include "gui/mail/OutPutFmt.h"
#include "gui/ui/Modal.h"
#include "gui/ui/Twips.h"

namespace qiv {

namespace {

QPushButton* menuButton(QWidget* parent, const char* name, const QString& caption, int left,
                        int top) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QLatin1String(name));
  b->setGeometry(ui::rectTw(left, top, 2655, 615));
  b->setFont(ui::designFont(QStringLiteral("隶书"), 12));
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
  // one of them.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

Options::Options(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Options"));
  setWindowTitle(QStringLiteral("Options"));
  // A fixed dialog border, no maximise or minimise, not in the taskbar.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(ui::px(4800), ui::px(5685));

  ModifyUser = menuButton(this, "ModifyUser", QStringLiteral("修改用户信息"), 1140, 120);
  Command2 = menuButton(this, "Command2", QStringLiteral("修改信箱地址"), 1125, 900);
  ModifyIP = menuButton(this, "ModifyIP", QStringLiteral("配置地址分段"), 1125, 1680);
  ModifyTime = menuButton(this, "ModifyTime", QStringLiteral("配置时间分段"), 1110, 2475);
  ModifyGeneral = menuButton(this, "ModifyGeneral", QStringLiteral("修改输出格式"), 1110, 3240);
  Command1 = menuButton(this, "Command1", QStringLiteral("退出设置程序"), 1110, 4035);
  ModifyPay = menuButton(this, "ModifyPay", QStringLiteral("缴费记录"), 1110, 4815);

  connect(ModifyUser, &QPushButton::clicked, this, &Options::ModifyUser_Click);
  connect(Command2, &QPushButton::clicked, this, &Options::Command2_Click);
  connect(ModifyIP, &QPushButton::clicked, this, &Options::ModifyIP_Click);
  connect(ModifyTime, &QPushButton::clicked, this, &Options::ModifyTime_Click);
  connect(ModifyGeneral, &QPushButton::clicked, this, &Options::ModifyGeneral_Click);
  connect(Command1, &QPushButton::clicked, this, &Options::Command1_Click);
  connect(ModifyPay, &QPushButton::clicked, this, &Options::ModifyPay_Click);
}

void Options::showEvent(QShowEvent* e) {
  // The base class may place the dialog over its parent, so the centring comes after it and has
  // the last word.
  QDialog::showEvent(e);
  // Centred on the screen, not on the main window.
  if (const QScreen* s = screen()) {
    // The frame rectangle includes the title bar, and move() also takes the frame's corner, so the
    // two agree. A 320x350 frame on a free area of 1920x1040 at 0,0 lands at 800,345.
    QRect r = frameGeometry();
    r.moveCenter(s->availableGeometry().center());
    move(r.topLeft());
  }
}

// Editor needs a constructor taking the parent and a loadFailed() method. The body is visible in
// this source file only, so new uses belong here.
template <class Editor>
void Options::openEditor() {
  // Each opening loads the editor afresh; one that failed to load has said so.
  Editor editor(this);
  if (!editor.loadFailed()) ui::runModal(editor);
}

void Options::ModifyUser_Click() { openEditor<UserData>(); }

void Options::Command2_Click() { openEditor<EmailAddr>(); }

void Options::ModifyIP_Click() { openEditor<IPData>(); }

void Options::ModifyTime_Click() { openEditor<TimeData>(); }

void Options::ModifyGeneral_Click() {
  OutPutFmt editor(this);
  ui::runModal(editor);
}

// Closing a QDialog rejects it, which ends its modal run; Mainfrm::openOptions reads no result.
void Options::Command1_Click() { close(); }

void Options::ModifyPay_Click() { openEditor<PayData>(); }

}  // namespace qiv
