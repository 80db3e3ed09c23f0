#include "postmail/RunLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include "postmail/HeaderText.h"

namespace qiv {

bool appendRunLog(const QString& path, const QDateTime& when, const QStringList& recipients,
                  const QString& result) {
  const QString who = recipients.isEmpty() ? QStringLiteral("-") : recipients.join(u',');
  const QByteArray line = (when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate) +
                           u'\t' + oneLine(who) + u'\t' + oneLine(result) + u'\n')
                              .toUtf8();
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const ssize_t n = ::write(fd, line.constData(), size_t(line.size()));
  const bool closed = ::close(fd) == 0;
  return n == line.size() && closed;
}

}  // namespace qiv
