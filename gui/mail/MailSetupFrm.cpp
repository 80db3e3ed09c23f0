/*
 * Edits the mail settings in a dialog and can send a test message with the values on screen before
 * they are saved. The constructor fills the widgets from loaded_, and shown() turns them back into
 * settings for both OK and the test. The test runs through the launcher, which answers by
 * callback; until then SendTest is disabled and cancelTest_ holds the way to stop it. The callback
 * may come at once or after the dialog has gone, and the code allows for both.
 */
#include "gui/mail/MailSetupFrm.h"

#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "gui/mail/MailFailure.h"
#include "mail/MailDispatch.h"
#include "mail/MailLauncher.h"
#include "store/Prompter.h"
#include "store/Settings.h"

namespace qiv {

namespace {

QLineEdit* edit(QWidget* parent, const char* name, const QString& value) {
  auto* e = new QLineEdit(value, parent);
  e->setObjectName(QLatin1String(name));
  return e;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QLatin1String(name));
  // QDialog would otherwise let Enter press whichever button has the focus or comes next; here
  // OkBtn alone is made the default.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

MailSetupFrm::MailSetupFrm(MailLauncher& mail, QWidget* parent) : QDialog(parent), mail_(mail) {
  setObjectName(QStringLiteral("MailSetupFrm"));
  setWindowTitle(QStringLiteral("邮件设置"));
  try {
    // When this throws, the assignment does not happen and loaded_ keeps its initial values, which
    // then fill the widgets.
    loaded_ = MailSettings::read();
  } catch (const Error& e) {
    // An unusable value is shown as the default, and said so once.
    prompter().error(e);
  }
  const MailSettings& s = loaded_;
  MailHost = edit(this, "MailHost", s.host);
  MailHost->setPlaceholderText(
      QStringLiteral("host、host:port、smtp://host:port 或 smtps://host:port"));
  MailTls = new QComboBox(this);
  MailTls->setObjectName(QStringLiteral("MailTls"));
  // The default entry carries an empty string as its data, which is what shown() hands back for
  // it.
  MailTls->addItem(QStringLiteral("默认（smtps 或有用户名时 required）"), QString());
  for (const char* m : {"required", "opportunistic", "off"})
    MailTls->addItem(QLatin1String(m), QLatin1String(m));
  // findData gives -1 for a value that is not in the list; the maximum turns that into entry 0,
  // the default.
  MailTls->setCurrentIndex(std::max(0, MailTls->findData(s.tls)));
  MailCaFile = edit(this, "MailCaFile", s.caFile);
  MailUser = edit(this, "MailUser", s.user);
  MailPasswordFile = edit(this, "MailPasswordFile", s.passwordFile);
  MailPasswordFile->setPlaceholderText(
      QStringLiteral("只有本人可读的文件（chmod 600）；空：环境变量 QIV_MAIL_PASSWORD"));
  MailFrom = edit(this, "MailFrom", s.from);
  MailFromName = edit(this, "MailFromName", s.fromName);
  MailSubject = edit(this, "MailSubject", s.subject);
  MailSubject->setToolTip(QStringLiteral("可用 %SDATE%、%EDATE% 等账单标题的占位符"));
  MailParallel = new QSpinBox(this);
  MailParallel->setObjectName(QStringLiteral("MailParallel"));
  // The spin box clamps what it is given, so the range has to be set before the value: with
  // QSpinBox's own upper limit of 99 the order would matter less, but a value such as 200 is shown
  // as 64.
  MailParallel->setRange(1, 64);
  MailParallel->setValue(s.parallel);
  MailTimeout = new QSpinBox(this);
  MailTimeout->setObjectName(QStringLiteral("MailTimeout"));
  MailTimeout->setRange(0, 86400);
  // The special text replaces the number at the minimum, so 0 reads as the default and not as no
  // time at all.
  MailTimeout->setSpecialValueText(QStringLiteral("默认（300 秒）"));
  MailTimeout->setValue(s.timeout);
  TestAddress = edit(this, "TestAddress", QString());
  SendTest = button(this, "SendTest", QStringLiteral("发送测试邮件"));
  OkBtn = button(this, "OkBtn", QStringLiteral("确定"));
  CancelBtn = button(this, "CancelBtn", QStringLiteral("取消"));
  OkBtn->setDefault(true);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("邮件主机"), MailHost);
  form->addRow(QStringLiteral("TLS"), MailTls);
  form->addRow(QStringLiteral("CA 证书文件"), MailCaFile);
  form->addRow(QStringLiteral("用户名"), MailUser);
  form->addRow(QStringLiteral("密码文件"), MailPasswordFile);
  form->addRow(QStringLiteral("发件人地址"), MailFrom);
  form->addRow(QStringLiteral("发件人名称"), MailFromName);
  form->addRow(QStringLiteral("邮件主题"), MailSubject);
  form->addRow(QStringLiteral("同时发送数"), MailParallel);
  form->addRow(QStringLiteral("超时（秒）"), MailTimeout);
  auto* test = new QHBoxLayout;
  test->addWidget(TestAddress, 1);
  test->addWidget(SendTest);
  form->addRow(QStringLiteral("测试收件人"), test);
  TestStatus = new QLabel(this);
  TestStatus->setObjectName(QStringLiteral("TestStatus"));
  TestStatus->setWordWrap(true);
  CancelTest = button(this, "CancelTest", QStringLiteral("取消发送"));
  // Shown only while a test is on its way; SendTest_Click and its callback switch it.
  CancelTest->hide();
  auto* status = new QHBoxLayout;
  status->addWidget(TestStatus, 1);
  status->addWidget(CancelTest);
  form->addRow(QString(), status);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OkBtn);
  buttons->addWidget(CancelBtn);
  auto* top = new QVBoxLayout(this);
  top->addLayout(form);
  top->addLayout(buttons);
  resize(560, sizeHint().height());

  connect(SendTest, &QPushButton::clicked, this, &MailSetupFrm::SendTest_Click);
  connect(CancelTest, &QPushButton::clicked, this, &MailSetupFrm::CancelTest_Click);
  connect(OkBtn, &QPushButton::clicked, this, &MailSetupFrm::OkBtn_Click);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

// Starts from a copy of loaded_, so that a setting without a widget here keeps the value it was
// read with. Host, files, user and address lose surrounding blanks; the sender's name and the
// subject are taken exactly as typed.
MailSettings MailSetupFrm::shown() const {
  MailSettings s = loaded_;
  s.host = MailHost->text().trimmed();
  s.tls = MailTls->currentData().toString();
  s.caFile = MailCaFile->text().trimmed();
  s.user = MailUser->text().trimmed();
  s.passwordFile = MailPasswordFile->text().trimmed();
  s.from = MailFrom->text().trimmed();
  s.fromName = MailFromName->text();
  s.subject = MailSubject->text();
  s.parallel = MailParallel->value();
  s.timeout = MailTimeout->value();
  return s;
}

void MailSetupFrm::OkBtn_Click() {
  try {
    // When writing fails the dialog stays open with the input intact, so the operator can correct
    // it and press OK again.
    shown().write();
  } catch (const Error& e) {
    prompter().error(e);
    return;
  }
  accept();
}

void MailSetupFrm::SendTest_Click() {
  const QString address = TestAddress->text().trimmed();
  if (address.isEmpty()) {
    prompter().message(QStringLiteral("请先输入测试收件人的信箱地址"), QStringLiteral("错误"),
                       Prompter::Icon::Exclamation);
    return;
  }
  const QString text =
      QStringLiteral("这是 qiv 计费系统的测试邮件，发送于 %1。\r\n收到它说明邮件设置可以使用。")
          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
  try {
    // The plan is made from the widgets, not from the stored settings, so a test neither needs nor
    // causes a save.
    DispatchPlan plan = MailDispatch::testPlan(shown(), address, text);
    // Copied out now, because the plan is moved into the launcher below.
    const QString host = plan.settings.host;
    // Keeps a second test from starting while one is under way. The disabled state also marks the
    // test as unanswered, which is checked after the launch.
    SendTest->setEnabled(false);
    TestStatus->setText(QStringLiteral("正在连接邮件服务器 %1，发送测试邮件到 %2……")
                            .arg(host.isEmpty() ? QStringLiteral("localhost") : host, address));
    // The answer comes even when the dialog has closed by then.
    const QPointer<MailSetupFrm> self = this;
    // Must be the same text that CancelTest_Click passes, since the callback recognises a
    // cancelled run by its reason.
    const QString cancelled = QStringLiteral("已取消");
    // The address and the cancel text are captured by value because this method has returned by
    // the time a later answer arrives; the guarded pointer turns null once the dialog is
    // destroyed.
    cancelTest_ = mail_.launchCancellable(
        std::move(plan), QString(), [self, address, cancelled](const DispatchPlan& done) {
          const MailRun& run = done.runs.at(0);
          // A message that was sent counts as sent, even if the operator pressed cancel just
          // before the answer came.
          const bool wasCancelled = run.result != MailRun::Result::Sent && run.reason == cancelled;
          if (self) {
            // The run is over, so its cancel function is dropped and a late click on the cancel
            // button does nothing.
            self->cancelTest_ = {};
            self->SendTest->setEnabled(true);
            self->CancelTest->hide();
            self->TestStatus->setText(wasCancelled ? QStringLiteral("测试邮件已取消，没有发出。")
                                                   : QString());
          }
          // The operator who cancelled knows; no box for it.
          if (wasCancelled) return;
          // Reached with or without the dialog: the result is told in a box of its own, built only
          // from captured values and the finished run.
          if (run.result == MailRun::Result::Sent) {
            prompter().message(
                QStringLiteral("测试邮件已发送到 %1。\n服务器的回答：%2").arg(address, run.reply),
                QStringLiteral("请注意"), Prompter::Icon::Information);
          } else {
            prompter().message(QStringLiteral("测试邮件没有发送到 %1：\n%2")
                                   .arg(address, mailFailureText(run.reason)),
                               QStringLiteral("错误"), Prompter::Icon::Exclamation);
          }
        });
    // A launcher that has already answered has reset the dialog.
    if (cancelTest_ && !SendTest->isEnabled()) CancelTest->show();
  } catch (const Error& e) {
    prompter().error(e);
  }
}

void MailSetupFrm::CancelTest_Click() {
  // Only asks for the stop. The widgets are reset by the callback when the launcher answers, so a
  // test that has already ended is not touched.
  if (cancelTest_) cancelTest_(QStringLiteral("已取消"));
}

}  // namespace qiv
