/*
 * Loads, checks and stores the mail settings, and supplies the subject and password that go with
 * them. read() fills one object key by key; a value outside its accepted words or range ends it
 * with a DispatchError that names the key. write() stores the keys that keys() lists and leaves
 * the others read() knows as they are. password() is asked for separately, so reading the settings
 * works without one.
 */
#include "mail/MailSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "mail/ExpandFmt.h"
#include "mail/MailDispatch.h"
#include "store/Settings.h"

namespace qiv {

namespace {

const QString kApp = QStringLiteral("qiv");
const QString kSystem = QStringLiteral("system");

QString setting(const char* key, const QString& def = {}) {
  return ReadSetting(kApp, kSystem, QLatin1String(key), def);
}

[[noreturn]] void badValue(const char* key, const QString& value, const QString& expected) {
  throw DispatchError(
      QStringLiteral("设置 %1 的值“%2”不能使用（%3）").arg(QLatin1String(key), value, expected));
}

}  // namespace

QStringList MailSettings::keys() {
  return {"MailHost", "MailTls",      "MailCaFile",  "MailUser",     "MailPasswordFile",
          "MailFrom", "MailFromName", "MailSubject", "MailParallel", "MailTimeout"};
}

BillMode parseBillMode(const QString& text, bool* ok) {
  const QString t = text.trimmed().toLower();
  // Unknown text still yields All; only ok tells it from a real "all", and read() turns that into
  // an error.
  if (ok) *ok = t.isEmpty() || t == u"all" || t == u"each";
  return t == u"each" ? BillMode::Each : BillMode::All;
}

MailSettings MailSettings::read() {
  MailSettings s;
  s.host = setting("MailHost");
  s.tls = setting("MailTls").trimmed().toLower();
  if (!s.tls.isEmpty() && s.tls != u"required" && s.tls != u"opportunistic" && s.tls != u"off")
    badValue("MailTls", s.tls, QStringLiteral("required、opportunistic 或 off"));
  s.caFile = setting("MailCaFile").trimmed();
  s.user = setting("MailUser").trimmed();
  s.passwordFile = setting("MailPasswordFile").trimmed();
  s.from = setting("MailFrom", defaultFrom()).trimmed();
  // Blanks alone trim to nothing, and -f would then go out without an address.
  if (s.from.isEmpty()) s.from = defaultFrom();
  s.fromName = setting("MailFromName", defaultFromName());
  s.subject = setting("MailSubject", defaultSubject());

  bool ok = true;
  // An empty value keeps the struct's default and skips the check. "8" is taken; "0" falls outside
  // the range, and "4x" fails in toInt(), which clears ok.
  if (const QString p = setting("MailParallel").trimmed(); !p.isEmpty()) {
    s.parallel = p.toInt(&ok);
    if (!ok || s.parallel < 1 || s.parallel > 64) badValue("MailParallel", p, "1 到 64");
  }
  if (const QString p = setting("MailRetryPause").trimmed(); !p.isEmpty()) {
    s.retryPause = p.toDouble(&ok);
    if (!ok || s.retryPause < 0 || s.retryPause > 3600)
      badValue("MailRetryPause", p, "0 到 3600 秒");
  }
  if (const QString p = setting("MailTimeout").trimmed(); !p.isEmpty()) {
    s.timeout = p.toInt(&ok);
    if (!ok || s.timeout < 1 || s.timeout > 86400) badValue("MailTimeout", p, "1 到 86400 秒");
  }
  const QString require = setting("MailRequireAddress").trimmed().toLower();
  if (require == u"yes" || require == u"true" || require == u"1")
    s.requireAddress = true;
  else if (!require.isEmpty() && require != u"no" && require != u"false" && require != u"0")
    badValue("MailRequireAddress", require, "yes 或 no");
  const QString mode = setting("BillMode");
  s.mode = parseBillMode(mode, &ok);
  if (!ok) badValue("BillMode", mode, "all 或 each");
  return s;
}

void MailSettings::write() const {
  const auto put = [](const char* key, const QString& value) {
    WriteSetting(kApp, kSystem, QLatin1String(key), value);
  };
  put("MailHost", host);
  put("MailTls", tls);
  put("MailCaFile", caFile);
  put("MailUser", user);
  put("MailPasswordFile", passwordFile);
  put("MailFrom", from);
  put("MailFromName", fromName);
  put("MailSubject", subject);
  put("MailParallel", QString::number(parallel));
  // Zero is stored as an empty string, since read() skips an empty MailTimeout but refuses "0".
  put("MailTimeout", timeout > 0 ? QString::number(timeout) : QString());
}

QString MailSettings::expandedSubject() const {
  return subject.contains(u'%') ? ExpandFmt(subject) : subject;
}

QString MailSettings::password() const {
  if (user.isEmpty()) return {};
  if (passwordFile.isEmpty()) {
    if (!qEnvironmentVariableIsSet("QIV_MAIL_PASSWORD"))
      throw DispatchError(
          QStringLiteral("设置了 MailUser，但没有密码：请设置 MailPasswordFile "
                         "或环境变量 QIV_MAIL_PASSWORD"));
    return qEnvironmentVariable("QIV_MAIL_PASSWORD");
  }
  // Opened first, with the mode then read from the descriptor, so the file checked is the one read
  // even if the path changes meanwhile.
  const int fd = ::open(QFile::encodeName(passwordFile).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw DispatchError(QStringLiteral("无法读取密码文件 %1：%2")
                            .arg(passwordFile, QString::fromLocal8Bit(strerror(errno))));
  struct stat st {};
  // The mask covers the group and other bits: 0600 gives 0 and passes, 0640 gives 0040 and is
  // refused. A failed fstat() is refused as well.
  if (::fstat(fd, &st) != 0 || (st.st_mode & 0077) != 0) {
    ::close(fd);
    throw DispatchError(
        QStringLiteral("密码文件 %1 可被其他用户读取，不能使用（请执行 chmod 600 %1）")
            .arg(passwordFile));
  }
  // Once open() succeeds QFile closes the descriptor; otherwise it is closed by hand. Only the
  // first line counts, up to 4096 bytes, with its line end cut off but blanks kept.
  QFile f;
  QByteArray bytes;
  if (f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
    bytes = f.readLine(4096);
  else
    ::close(fd);
  while (bytes.endsWith('\n') || bytes.endsWith('\r')) bytes.chop(1);
  if (bytes.isEmpty()) throw DispatchError(QStringLiteral("密码文件 %1 是空的").arg(passwordFile));
  return QString::fromUtf8(bytes);
}

}  // namespace qiv
