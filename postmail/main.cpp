// postmail: sends one message over SMTP. Exit status 0 when the server
// accepted it, 1 when sending failed, 2 when the command line or the message
// was unusable. Every run that is not a help or version request appends one line to
// postmail.log in the working directory.

#include <curl/curl.h>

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

namespace {

constexpr int kSent = 0;
constexpr int kFailed = 1;
constexpr int kUnusable = 2;

int finish(const QStringList& recipients, int status, const QString& reason) {
  const QString result =
      status == kSent ? QStringLiteral("sent") : QStringLiteral("failed: ") + qiv::oneLine(reason);
  if (status != kSent)
    std::fprintf(stderr, "postmail: %s\n", qiv::oneLine(reason).toLocal8Bit().constData());
  if (!qiv::appendRunLog(QStringLiteral("postmail.log"), QDateTime::currentDateTime(), recipients,
                         result))
    std::fprintf(stderr, "postmail: cannot append to postmail.log\n");
  return status;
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

  const QDateTime now = QDateTime::currentDateTime();
  const QByteArray message = qiv::buildMessage(o, *body, now, newMessageId(o.sender, now));

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return finish(o.recipients, kFailed, QStringLiteral("libcurl could not start"));
  const qiv::SendResult sent = qiv::sendMail(o.host, o.port, o.sender, o.recipients, message);
  curl_global_cleanup();
  return finish(o.recipients, sent.accepted ? kSent : kFailed, sent.reason);
}
