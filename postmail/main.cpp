// postmail: sends one message over SMTP. Exit status 0 when the server
// accepted it, 1 when sending failed, 2 when the command line or the message
// was unusable, 75 when it failed for now and another try may do (a 4xx
// answer, a refused or dropped connection). Every run that is not a help or
// version request appends one line to mail.log in the state folder.

#include <curl/curl.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cstdio>

#include "postmail/HeaderText.h"
#include "postmail/MailOptions.h"
#include "postmail/MessageBuilder.h"
#include "postmail/RunLog.h"
#include "postmail/SmtpSender.h"
#include "postmail/UsageText.h"
#include "store/Codepage.h"
#include "store/Paths.h"

namespace {

constexpr int kSent = 0;
constexpr int kFailed = 1;
constexpr int kUnusable = 2;
constexpr int kTryAgain = 75;  // EX_TEMPFAIL, as sendmail has it

// The password, kept out of every text that leaves the run.
QString g_password;

QString withoutPassword(QString text) {
  if (!g_password.isEmpty()) text.replace(g_password, QStringLiteral("****"));
  return qiv::oneLine(text);
}

int finish(const QStringList& recipients, int status, const QString& reason,
           const QString& reply = {}) {
  const QString why = withoutPassword(reason);
  const QString result =
      status == kSent ? QStringLiteral("sent") : QStringLiteral("failed: ") + why;
  if (status != kSent)
    std::fprintf(stderr, "postmail: %s\n", why.toLocal8Bit().constData());
  else if (!reply.isEmpty())
    std::printf("%s\n", withoutPassword(reply).toLocal8Bit().constData());
  const QString log = qiv::paths::mailLogPath();
  if (!qiv::appendRunLog(log, QDateTime::currentDateTime(), recipients, result,
                         withoutPassword(reply)))
    std::fprintf(stderr, "postmail: cannot append to %s\n", QFile::encodeName(log).constData());
  return status;
}

// The first line of what descriptor fd holds (the descriptor is closed);
// nothing when it cannot be read.
std::optional<QString> readPassword(int fd) {
  QByteArray bytes;
  char buf[512];
  bool ok = true;
  while (bytes.size() < 4096 && !bytes.contains('\n')) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(buf, n);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  bytes = bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n'));
  if (bytes.endsWith('\r')) bytes.chop(1);
  return QString::fromUtf8(bytes);
}

QByteArray newMessageId(const QString& sender, const QDateTime& when) {
  const QString domain = sender.mid(sender.indexOf(u'@') + 1);
  const quint64 r = QRandomGenerator::system()->generate64();
  return '<' + when.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + '.' +
         QByteArray::number(r, 16) + ".postmail@" + domain.toLatin1() + '>';
}

}  // namespace

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);

  const qiv::ParsedOptions parsed = qiv::parseMailOptions(args);
  const qiv::MailOptions& o = parsed.options;
  if (!o.stateDir.isEmpty()) qiv::paths::setStateDir(o.stateDir);
  if (o.help) {
    QString text = qiv::postmailUsageText();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("postmail %s\n", QIV_VERSION);
    return 0;
  }
  if (!parsed.error.isEmpty())
    return finish(o.recipients, kUnusable,
                  parsed.error + QStringLiteral(" (postmail -h for help)"));

  QByteArray raw;
  if (o.messageFile.isEmpty()) {
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
      return finish(o.recipients, kUnusable, QStringLiteral("cannot read standard input"));
    raw = in.readAll();
  } else {
    QFile in(o.messageFile);
    if (!in.open(QIODevice::ReadOnly))
      return finish(
          o.recipients, kUnusable,
          QStringLiteral("cannot read message file %1: %2").arg(o.messageFile, in.errorString()));
    raw = in.readAll();
  }
  const std::optional<QString> body = qiv::fromCp936(raw);
  if (!body)
    return finish(o.recipients, kUnusable, QStringLiteral("message is not code page 936 text"));

  if (o.passwordFd >= 0) {
    // A descriptor (a pipe from qiv): unlike the environment, nobody else
    // can read it under /proc.
    const std::optional<QString> password = readPassword(o.passwordFd);
    if (!password)
      return finish(
          o.recipients, kUnusable,
          QStringLiteral("cannot read the password from descriptor %1").arg(o.passwordFd));
    if (o.user.isEmpty())
      return finish(o.recipients, kUnusable, QStringLiteral("--password-fd needs -U"));
    g_password = *password;
    if (g_password.isEmpty())
      return finish(
          o.recipients, kUnusable,
          QStringLiteral("no password for -U %1 on descriptor %2").arg(o.user).arg(o.passwordFd));
  } else if (!o.user.isEmpty()) {
    // Never the command line, which every user of the machine can read.
    if (!qEnvironmentVariableIsSet("QIV_MAIL_PASSWORD"))
      return finish(
          o.recipients, kUnusable,
          QStringLiteral("no password for -U %1: use --password-fd or set QIV_MAIL_PASSWORD")
              .arg(o.user));
    g_password = qEnvironmentVariable("QIV_MAIL_PASSWORD");
    qunsetenv("QIV_MAIL_PASSWORD");
  }

  const QDateTime now = QDateTime::currentDateTime();
  const QByteArray message = qiv::buildMessage(o, *body, now, newMessageId(o.sender, now));

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return finish(o.recipients, kFailed, QStringLiteral("libcurl could not start"));
  const qiv::SendResult sent = qiv::sendMail(o, g_password, message);
  curl_global_cleanup();
  return finish(o.recipients,
                sent.accepted    ? kSent
                : sent.temporary ? kTryAgain
                                 : kFailed,
                sent.reason, sent.reply);
}
