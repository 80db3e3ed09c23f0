/*
 * Turns an SQLite result code and the engine's text into an exception that an operator can act on.
 * The static makers add the file's path and advice to the description, and the constructor then
 * builds the shown message and what() from it. meaning() works later, by matching the English
 * words of that description, so additions go after the engine's text and not before it.
 * isDatabaseTrouble() looks at the code alone.
 */
#include "store/DbError.h"

#include <sqlite3.h>

#include <QRegularExpression>

namespace qiv {

namespace {

// What the operator can do about trouble with the file; empty when the
// engine's own words are enough (or the statement was at fault).
QString advice(int number) {
  // The low byte of an extended code is its primary code: 266 (SQLITE_IOERR_READ) & 0xff is 10,
  // SQLITE_IOERR.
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
  // The base starts with an empty message, since report() reads number_ and description_, which
  // are set only after the base.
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
  // forFile() leaves the path out when it has no advice, so it is added here.
  if (advice(number).isEmpty()) {
    e = DbError(number, QStringLiteral("%1：数据库文件 %2").arg(engineText, path));
  }
  return e;
}

DbError DbError::fromHandle(sqlite3* db, int rc) {
  if (db) {
    const int ext = sqlite3_extended_errcode(db);
    // A database in memory has no file name, and the empty path then keeps forFile() from naming
    // one.
    const char* file = sqlite3_db_filename(db, "main");
    return forFile(ext ? ext : rc, QString::fromUtf8(sqlite3_errmsg(db)),
                   file ? QString::fromUtf8(file) : QString());
  }
  return DbError(rc, QString::fromUtf8(sqlite3_errstr(rc)));
}

QString DbError::report(const QString& prefix) const {
  return prefix + QString::number(number_) + ' ' + description_;
}

namespace {

QString valueOf(const QMap<QString, QString>& values, const QString& column) {
  // The map's own lookup minds the letter case, hence the scan. A null result means the column is
  // not there.
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    if (it.key().compare(column, Qt::CaseInsensitive) == 0) return it.value();
  }
  return {};
}

// "X 列" or "X 列的值“v”", as the value is known.
QString columnAndValue(const QString& column, const QMap<QString, QString>& values) {
  const QString v = valueOf(values, column);
  // Null and not empty: a known empty value is still shown, between its quotes.
  if (v.isNull()) return QStringLiteral("%1 列的值").arg(column);
  return QStringLiteral("%1 列的值“%2”").arg(column, v);
}

// What a CHECK of the schema allows, read from its text.
QString allowedBy(const QString& check) {
  static const QRegularExpression between(QStringLiteral("BETWEEN\\s+(-?\\d+)\\s+AND\\s+(-?\\d+)"),
                                          QRegularExpression::CaseInsensitiveOption);
  if (const auto m = between.match(check); m.hasMatch()) {
    return QStringLiteral("只能是 %1 到 %2 之间的整数").arg(m.captured(1), m.captured(2));
  }
  // The pattern is looked for as plain text, so it must be spelled here just as in the CHECK.
  if (check.contains(QLatin1String("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]"))) {
    return QStringLiteral("只能是“时:分:秒”形式的时刻，从 00:00:00 到 23:59:59");
  }
  if (check.contains(QLatin1String("date("))) {
    return QStringLiteral("只能是“年-月-日”形式的有效日期，如 2024-01-31");
  }
  return QStringLiteral("不符合该列的规定（%1）").arg(check);
}

}  // namespace

QString DbError::meaning(const QMap<QString, QString>& values) const {
  // From "CHECK constraint failed: x BETWEEN 0 AND 5" this takes x as the column and the rest as
  // the rule.
  static const QRegularExpression check(
      QStringLiteral("^CHECK constraint failed: \\s*\"?([A-Za-z_][A-Za-z0-9_]*)\"?(.*)$"));
  static const QRegularExpression named(
      QStringLiteral("^(NOT NULL|UNIQUE) constraint failed: (?:[^.,]+\\.)?([^,]+)"));
  if (const auto m = check.match(description_); m.hasMatch()) {
    const QString column = m.captured(1);
    // One arg() call fills both places, so a %2 inside the value is left as it is.
    return QStringLiteral("%1不合要求：%2")
        .arg(columnAndValue(column, values), allowedBy(column + m.captured(2)));
  }
  if (const auto m = named.match(description_); m.hasMatch()) {
    const QString column = m.captured(2).trimmed();
    if (m.captured(1) == QLatin1String("UNIQUE")) {
      return QStringLiteral("%1已经有了，该列的值不能重复").arg(columnAndValue(column, values));
    }
    return QStringLiteral("%1 列不能为空").arg(column);
  }
  if (description_.contains(QLatin1String("datatype mismatch"))) {
    return QStringLiteral("值的类型与列的类型不符（例如在整数列里填了文字）");
  }
  // The words decide here, as SQLite gives a missing table, a missing column and bad syntax the
  // same code, SQLITE_ERROR.
  if (description_.startsWith(QLatin1String("no such table: "))) {
    return QStringLiteral("数据库里没有这个表或视图");
  }
  if (description_.startsWith(QLatin1String("no such column: "))) {
    return QStringLiteral("没有这一列：请检查列名的拼写");
  }
  if (description_.contains(QLatin1String("syntax error"))) {
    return QStringLiteral("语句有语法错误：请检查括号、引号和列名");
  }
  if ((number_ & 0xff) == SQLITE_READONLY) {
    return QStringLiteral("数据库只读，不能修改");
  }
  return {};
}

QString DbError::explained(const QString& prefix, const QMap<QString, QString>& values) const {
  const QString m = meaning(values);
  return m.isEmpty() ? report(prefix) : report(prefix) + '\n' + m;
}

bool DbError::isDatabaseTrouble() const {
  // Wider than advice(): a read-only file or a lack of memory counts too. A constraint failure
  // (19) gives false, and so exit status 1.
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
