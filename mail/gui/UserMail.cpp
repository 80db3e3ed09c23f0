/*
 * Shows the Output records in a grid, makes the bill text from them, and hands that text to a mail
 * dispatch. Send_Click() generates the text into an editable field and enables Command1, whose
 * handler sends what the field then holds. generated_ keeps the text as it was made and
 * shownGenerated_ the same text as the field returns it, so that an edit can be told from an
 * untouched text.
 */
#include "mail/gui/UserMail.h"

#include <sqlite3.h>

#include <QDir>

#include "mail/gui/AboutFrm.h"
#include "mail/BillText.h"
#include "mail/MailDispatch.h"
#include "mail/ProcessLauncher.h"
#include "store/DbError.h"
#include "store/Paths.h"
#include "store/Prompter.h"
#include "store/Settings.h"
#include "traffic/gui/TrafficButton.h"
#include "ui/Modal.h"
#include "ui/Twips.h"

namespace qiv {

namespace {

// The buttons share one row and size in twips; only left differs. At 1110, 3030 and 4950 with a
// width of 1575, the gaps are 345.
QPushButton* button(QWidget* parent, const char* name, const QString& caption, int left) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QLatin1String(name));
  b->setGeometry(ui::rectTw(left, 5850, 1575, 375));
  b->setAutoDefault(false);
  return b;
}

}  // namespace

GridSpec UserMail::design() {
  // Runs as an argument of the base constructor, before this class's own members exist, so it must
  // not use them.
  GridSpec s;
  s.name = QStringLiteral("UserMail");
  s.recordSource = QStringLiteral("Output");
  s.size = QSize(6285, 4710);
  s.data1 = QRect(2160, 1800, 2940, 345);
  s.texts = GridTexts::english();
  s.reopenOnLoad = true;
  s.readOnly = true;
  s.grid = QRect(0, 810, 9345, 3285);
  s.closeTop = 15;
  return s;
}

UserMail::UserMail(QWidget* parent) : GridWindow(design(), parent) {
  setWindowTitle(QStringLiteral("发送Email"));
  setWindowState(windowState() | Qt::WindowMaximized);

  Label2 = new QLabel(this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setAlignment(Qt::AlignCenter);
  Label2->setFont(ui::designFont(QStringLiteral("MS Sans Serif"), 12));
  Label2->setGeometry(ui::rectTw(2280, 390, 2340, 300));

  Text1 = new QPlainTextEdit(this);
  Text1->setObjectName(QStringLiteral("Text1"));
  Text1->setGeometry(ui::rectTw(45, 4125, 9375, 1455));
  Text1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Text1->setToolTip(QStringLiteral("这里是Email内容\n"));

  Send = button(this, "Send", QStringLiteral("生成Email"), 1110);
  Command1 = button(this, "Command1", QStringLiteral("发送Email"), 3030);
  // Stays off until Send_Click() has generated a text, so shownGenerated_ is set before
  // Command1_Click() compares with it.
  Command1->setEnabled(false);
  AboutBox = button(this, "AboutBox", QStringLiteral("关于Email"), 4950);

  connect(Send, &QPushButton::clicked, this, &UserMail::Send_Click);
  connect(Command1, &QPushButton::clicked, this, &UserMail::Command1_Click);
  connect(AboutBox, &QPushButton::clicked, this, &UserMail::AboutBox_Click);
  // 流量报告 and the per-user view on a double-click of a row.
  traffic::attachTrafficReport(this);

  // Comes after the widgets are made, as loadMore() uses Label2.
  Load();
}

void UserMail::loadMore() {
  try {
    Label2->setText(
        ReadSetting(QStringLiteral("qiv"), QStringLiteral("System"), QStringLiteral("T1")));
  } catch (const SettingsError& e) {
    // A settings failure leaves here as a DbError, with the original message kept.
    throw DbError(SQLITE_CANTOPEN, e.message());
  }
  // Sized to its text around its designed centre line.
  const int centre = Label2->geometry().center().x();
  // adjustSize() changes the width but not the left edge, so the centre is taken before it. With a
  // centre of 200 and a new width of 81, the label moves to 160.
  Label2->adjustSize();
  Label2->move(centre - Label2->width() / 2, Label2->y());
}

void UserMail::Send_Click() {
  try {
    // If this throws, generated_, the field and the button stay as they were.
    generated_ = generateBillText(Data1->recordset());
  } catch (const DbError& e) {
    reportError(e);
    return;
  } catch (const Error& e) {
    prompter().error(e);
    return;
  }
  Text1->setPlainText(generated_);
  // Read back from the field because it returns LF line ends; a generated text with CR LF would
  // never compare equal to it.
  shownGenerated_ = Text1->toPlainText();
  Command1->setEnabled(true);
}

void UserMail::Command1_Click() {
  QString text = Text1->toPlainText();
  // An untouched text is sent exactly as generated. An edited one has its LF ends made CR LF, so
  // "a\nb" goes out as "a\r\nb".
  if (text == shownGenerated_) {
    text = generated_;
  } else {
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  }
  // A user without an address is skipped without notice; only a dispatch
  // that cannot go ahead at all is reported.
  try {
    ProcessLauncher launcher;
    const QString db =
        Data1->databasePath().isEmpty() ? paths::databasePath() : Data1->databasePath();
    MailDispatch dispatch(launcher, db, QDir::currentPath());
    dispatch.send(text, Data1->recordset());
  } catch (const DbError& e) {
    reportError(e);
  } catch (const Error& e) {
    prompter().error(e);
  }
}

void UserMail::AboutBox_Click() {
  AboutFrm about(this);
  ui::runModal(about);
}

}  // namespace qiv
