/*
 * Looks at a path with lstat and access and returns a message for the first obstacle found, or an
 * empty text, without opening the file.
 */
#include "store/StateFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace qiv {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

QString stateFileProblem(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  struct stat st {};
  // lstat describes a symbolic link itself, where stat would follow it and the link test below
  // would not notice one.
  if (::lstat(name.constData(), &st) != 0) {
    if (errno != ENOENT) return QStringLiteral("无法使用 %1：%2").arg(path, systemError(errno));
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // Making a new entry takes both write and search permission on the folder, hence the two flags
    // together.
    if (::access(folder.constData(), W_OK | X_OK) != 0)
      return QStringLiteral("无法在 %1 中建立 %2：%3")
          .arg(QFileInfo(path).absolutePath(), QFileInfo(path).fileName(), systemError(errno));
    return {};
  }
  if (S_ISLNK(st.st_mode)) return QStringLiteral("%1 是符号链接，不能写入（请删除它）").arg(path);
  if (!S_ISREG(st.st_mode)) return QStringLiteral("%1 不是普通文件，不能写入").arg(path);
  if (st.st_uid != ::geteuid()) return QStringLiteral("%1 不属于当前用户，不能写入").arg(path);
  if (::access(name.constData(), W_OK) != 0)
    return QStringLiteral("无法写入 %1：%2").arg(path, systemError(errno));
  return {};
}

}  // namespace qiv
