/*
 * Takes a flock on a file beside the database, exclusive for an import and shared for readers. The
 * constructor polls for it while LockWait paces the tries, shows the wait and ends it; closing the
 * descriptor gives the lock up.
 */
#include "store/ImportLock.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "store/DbError.h"
#include "store/LockWait.h"

namespace qiv {

QString ImportLock::lockPath(const QString& databasePath) {
  return databasePath + QStringLiteral("-import");
}

ImportLock::ImportLock(const QString& databasePath, Kind kind) {
  const QByteArray path = QFile::encodeName(lockPath(databasePath));
  fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // flock needs no write access, so a lock file that this user may only read still serves.
  if (fd_ < 0) fd_ = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  // Where not even that is possible the folder is read-only: nothing can
  // import into the database.
  if (fd_ < 0) return;
  const bool import = kind == Kind::Import;
  LockWait wait(
      import ? QStringLiteral("数据库 %1 的日志正在被读取（计费或流量报告），导入等它结束后开始……")
                   .arg(databasePath)
             : QStringLiteral("数据库 %1 正在导入代理日志，等导入结束后开始……").arg(databasePath));
  for (;;) {
    // LOCK_NB returns at once, so the wait limit and a cancel are looked at between tries.
    if (::flock(fd_, (import ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return;
    // A file system without locks has nothing to wait for.
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    if (!wait.keepWaiting()) {
      ::close(fd_);
      fd_ = -1;
      throw DbError(SQLITE_BUSY,
                    import
                        ? QStringLiteral("the log of %1 is still being read").arg(databasePath)
                        : QStringLiteral("an import into %1 is still going on").arg(databasePath));
    }
  }
}

ImportLock::~ImportLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace qiv
