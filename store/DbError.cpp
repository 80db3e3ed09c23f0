#include "store/DbError.h"

#include <sqlite3.h>

namespace qiv {

namespace {

// What the operator can do about trouble with the file; empty when the
// engine's own words are enough (or the statement was at fault).
QString advice(int number) {
  switch (number & 0xff) {
    case SQLITE_CANTOPEN:
      return QStringLiteral("请检查该文件及其文件夹是否存在、是否可以读写");
    case SQLITE_NOTADB:
      return QStringLiteral(
          "该文件不是本程序可用的数据库（文件头已损坏、是别的文件或来自较新的版本）："
          "请从备份恢复它，或把它移到别处，程序会建立一个新的空数据库");
    case SQLITE_CORRUPT:
      return QStringLiteral(
          "该文件已损坏：请从备份恢复它，或用 sqlite3 的 .recover 命令把能读出的数据"
          "抢救到新文件后换上");
    case SQLITE_IOERR:
      return QStringLiteral("读写该文件时出错：请检查磁盘和文件系统");
    case SQLITE_FULL:
      return QStringLiteral("磁盘已满：请腾出空间后再试");
    case SQLITE_PERM:
      return QStringLiteral("没有访问该文件的权限：请检查文件的权限");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return QStringLiteral("另一个程序（导入或计费）正在写入该数据库：请等它结束后再试");
    default:
      return {};
  }
}

}  // namespace

DbError::DbError(int number, QString description)
    : Error(QString()), number_(number), description_(std::move(description)) {
  setMessage(report(QStringLiteral("错误:")));
  what_ = report().toStdString();
}

DbError DbError::forFile(int number, const QString& engineText, const QString& path,
                         const QString& given) {
  const QString todo = given.isEmpty() ? advice(number) : given;
  if (path.isEmpty() || todo.isEmpty()) return DbError(number, engineText);
  return DbError(number, QStringLiteral("%1：数据库文件 %2。%3").arg(engineText, path, todo));
}

DbError DbError::openingFile(int number, const QString& engineText, const QString& path) {
  DbError e = forFile(number, engineText, path);
  if (advice(number).isEmpty()) {
    e = DbError(number, QStringLiteral("%1：数据库文件 %2").arg(engineText, path));
  }
  return e;
}

DbError DbError::fromHandle(sqlite3* db, int rc) {
  if (db) {
    const int ext = sqlite3_extended_errcode(db);
    const char* file = sqlite3_db_filename(db, "main");
    return forFile(ext ? ext : rc, QString::fromUtf8(sqlite3_errmsg(db)),
                   file ? QString::fromUtf8(file) : QString());
  }
  return DbError(rc, QString::fromUtf8(sqlite3_errstr(rc)));
}

QString DbError::report(const QString& prefix) const {
  return prefix + QString::number(number_) + ' ' + description_;
}

bool DbError::isDatabaseTrouble() const {
  switch (number_ & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
    case SQLITE_NOLFS:
      return true;
    default:
      return false;
  }
}

}  // namespace qiv
