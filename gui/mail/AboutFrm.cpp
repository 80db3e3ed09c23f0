#include "gui/mail/AboutFrm.h"

#include <QLabel>

#include "gui/ui/Twips.h"
#include "postmail/UsageText.h"

namespace qiv {

AboutFrm::AboutFrm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutFrm"));
  // Designed with the placeholder caption "Form1": the title says what it shows.
  setWindowTitle(QStringLiteral("关于Email"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setGeometry(ui::rectTw(60, 345, 6510, 5025));
  setWindowState(windowState() | Qt::WindowMaximized);

  Text1 = new QPlainTextEdit(this);
  Text1->setObjectName(QStringLiteral("Text1"));
  Text1->setGeometry(ui::rectTw(240, 240, 9015, 6135));
  Text1->setFont(ui::designFont(QStringLiteral("Courier New"), 8.25));
  Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The text keeps its CR LF line ends; the box shows lines at LF.
  QString text = postmailUsageText();
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Text1->setPlainText(text);

  auto* caption = new QLabel(QStringLiteral("邮件发送程序 postmail 的说明："), this);
  caption->setObjectName(QStringLiteral("Text1Label"));
  caption->setBuddy(Text1);
  caption->setGeometry(ui::rectTw(240, 0, 9015, 240));
}

}  // namespace qiv
