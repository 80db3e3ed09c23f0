#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "mail/MailLauncher.h"
#include "mail/MailSettings.h"

namespace qiv {

// 邮件设置: the mail settings of the section system in one dialog. 确定
// writes them, 取消 and the close box write nothing. 发送测试邮件 mails a
// short test message to the address typed there with the settings as shown
// (saved or not), says that it is trying while the sender works, may be
// cancelled, and shows the server's answer (a failure in Chinese, then the
// sender's own words) when the sender has ended.
// The password itself is never shown or stored here, only the file that
// holds it.
class MailSetupFrm : public QDialog {
  Q_OBJECT

 public:
  // mail: the senders of the test message.
  explicit MailSetupFrm(MailLauncher& mail, QWidget* parent = nullptr);

  // The settings as the dialog shows them.
  MailSettings shown() const;

 private slots:
  void SendTest_Click();
  void CancelTest_Click();
  void OkBtn_Click();

 private:
  MailLauncher& mail_;
  MailSettings loaded_;

  // Each has the object name of its member.
  QLineEdit* MailHost;
  QComboBox* MailTls;  // item data: "", required, opportunistic, off
  QLineEdit* MailCaFile;
  QLineEdit* MailUser;
  QLineEdit* MailPasswordFile;
  QLineEdit* MailFrom;
  QLineEdit* MailFromName;
  QLineEdit* MailSubject;
  QSpinBox* MailParallel;
  QSpinBox* MailTimeout;  // 0: the sender's own
  QLineEdit* TestAddress;
  QPushButton* SendTest;
  QLabel* TestStatus;       // what the test message is doing, or how it ended
  QPushButton* CancelTest;  // shown while it is on its way
  MailLauncher::Cancel cancelTest_;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
};

}  // namespace qiv
