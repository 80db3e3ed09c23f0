/*
 * Appends one tab-separated line per call: time with its UTC offset, recipients, result and reply.
 * It returns false when the file cannot be opened, is not acceptable or does not take the whole
 * line.
 */
#include "postmail/RunLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "postmail/HeaderText.h"

namespace qiv {

bool appendRunLog(const QString& path, const QDateTime& when, const QStringList& recipients,
                  const QString& result, const QString& reply) {
  const QString who = recipients.isEmpty() ? QStringLiteral("-") : recipients.join(u',');
  // oneLine() also turns tabs into blanks, so a value can add neither a line nor a field.
  const QByteArray line =
      (when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate) + u'\t' + oneLine(who) +
       u'\t' + oneLine(result) + u'\t' + oneLine(reply) + u'\n')
          .toUtf8();
  const int fd = ::open(QFile::encodeName(path).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The checks use the open descriptor, not the path, so they apply to the very file written.
  struct stat st {};
  // Only a plain file of our own is written, and it is kept private.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0600) != 0)) {
    ::close(fd);
    return false;
  }
  const ssize_t n = ::write(fd, line.constData(), size_t(line.size()));
  const bool closed = ::close(fd) == 0;
  return n == line.size() && closed;
}

}  // namespace qiv
