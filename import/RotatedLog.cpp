#include "import/RotatedLog.h"

#include <sys/stat.h>

#include <QRegularExpression>
#include <cerrno>

namespace qiv {

namespace {

bool exists(const QString& path) {
  struct stat st {};
  return ::lstat(path.toLocal8Bit().constData(), &st) == 0;
}

bool absent(const QString& path) {
  struct stat st {};
  return ::lstat(path.toLocal8Bit().constData(), &st) != 0 && errno == ENOENT;
}

}  // namespace

QString RotatedLog::currentOf(const QString& path) {
  // logrotate's numbered names (.1, .2, ...) and its dateext (-YYYYMMDD, with
  // an hour or more after it), each optionally compressed.
  static const QRegularExpression kRotated(
      QStringLiteral("^(.*[^/])(?:\\.[0-9]{1,4}|-[0-9]{8,14})(?:\\.(?:gz|xz|bz2|zst))?$"));
  const QRegularExpressionMatch m = kRotated.match(path);
  return m.hasMatch() ? m.captured(1) : QString();
}

bool RotatedLog::notYetRotated(const QString& path, QString* current) {
  const QString log = currentOf(path);
  if (log.isEmpty() || !absent(path) || !exists(log)) return false;
  *current = log;
  return true;
}

}  // namespace qiv
