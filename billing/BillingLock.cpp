#include "billing/BillingLock.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "store/DbError.h"
#include "store/LockWait.h"

namespace qiv {

QString BillingLock::lockPath(const QString& databasePath) {
  return databasePath + QStringLiteral("-billing");
}

BillingLock::BillingLock(const QString& databasePath) {
  const QByteArray path = QFile::encodeName(lockPath(databasePath));
  fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) fd_ = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  // Where not even that is possible the folder is read-only, and so is the
  // database: the run fails on its first write.
  if (fd_ < 0) return;
  LockWait wait(
      QStringLiteral("另一次计费正在数据库 %1 上进行，本次计费等它结束后开始……").arg(databasePath));
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    // A file system without locks has nothing to wait for.
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    if (!wait.keepWaiting()) {
      ::close(fd_);
      fd_ = -1;
      throw DbError(
          SQLITE_BUSY,
          QStringLiteral("another billing run on %1 is still going on").arg(databasePath));
    }
  }
}

BillingLock::~BillingLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qiv
