#include "store/DbError.h"

#include <sqlite3.h>

namespace qiv {

DbError::DbError(int number, QString description)
    : number_(number), description_(std::move(description)) {
  what_ = report().toStdString();
}

DbError DbError::fromHandle(sqlite3* db, int rc) {
  if (db) {
    const int ext = sqlite3_extended_errcode(db);
    return DbError(ext ? ext : rc, QString::fromUtf8(sqlite3_errmsg(db)));
  }
  return DbError(rc, QString::fromUtf8(sqlite3_errstr(rc)));
}

QString DbError::report(const QString& prefix) const {
  return prefix + QString::number(number_) + ' ' + description_;
}

}  // namespace qiv
