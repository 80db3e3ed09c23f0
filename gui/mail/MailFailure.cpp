#include "gui/mail/MailFailure.h"

#include <QRegularExpression>
#include <array>

namespace qiv {

namespace {

struct Known {
  const char* pattern;  // case-insensitive, on the sender's words
  const char* chinese;
};

// Earlier entries win: a refused login names the server too.
constexpr std::array<Known, 9> kKnown{{
    {R"(\(server: 5\d\d[ -].*(auth|login|password|credential))", "邮件服务器拒绝了用户名或密码"},
    {R"(login denied|authentication|\b535\b)", "邮件服务器拒绝了用户名或密码"},
    {R"(starttls|ssl|tls|certificate)", "无法与邮件服务器建立加密连接（TLS）"},
    {R"(resolve)", "找不到邮件服务器：主机名无法解析"},
    {R"(did not answer within|timed? ?out)", "邮件服务器在限定的时间内没有回答"},
    {R"(connection refused|couldn't connect|failed to connect|could not connect)",
     "无法连接到邮件服务器：该地址和端口上没有邮件服务，或连接被拒绝"},
    {R"(\(server: 5)", "邮件服务器拒绝了这封邮件"},
    {R"(\(server: 4)", "邮件服务器暂时不能接收，请稍后再试"},
    {R"(recv|send|got nothing|connection (was )?(reset|closed))", "与邮件服务器的连接中断了"},
}};

}  // namespace

QString mailFailureInChinese(const QString& reason) {
  for (const Known& k : kKnown) {
    const QRegularExpression re(QString::fromLatin1(k.pattern),
                                QRegularExpression::CaseInsensitiveOption);
    if (re.match(reason).hasMatch()) return QString::fromUtf8(k.chinese);
  }
  return QStringLiteral("邮件没有发出");
}

QString mailFailureText(const QString& reason) {
  QString words = reason.trimmed();
  // The sender's own Chinese (it could not be started, say) needs no second line.
  static const QRegularExpression han(QStringLiteral("\\p{Han}"));
  if (words.isEmpty()) return QStringLiteral("邮件没有发出。");
  if (han.match(words).hasMatch()) return words;
  return QStringLiteral("%1。\n原话：%2").arg(mailFailureInChinese(words), words);
}

}  // namespace qiv
