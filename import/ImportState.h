#pragma once

#include <QString>

#include "store/Database.h"

namespace qiv {

// How far each log has been imported, kept in the table `importstate` of the
// database so that it commits or rolls back together with the rows; a log is
// known by its LogIdentity key. The table `importrows` records which rows
// each stretch of a log's lines gave, so that a rescan can take them back.
class ImportState {
 public:
  struct Mark {
    qint64 offset = 0;  // bytes of complete lines already imported
    qint64 lines = 0;   // their number
    QString path;       // the path it was last read under
  };

  static Mark find(Database& db, const QString& key);
  static void save(Database& db, const QString& key, const QString& path, qint64 device,
                   qint64 inode, const Mark& mark);
  // Records the path a log is read under now, when nothing else changes.
  static void rename(Database& db, const QString& key, const QString& path);
  // Records that lines firstLine to lastLine of the log gave the rows
  // firstRowid to lastRowid (none: firstRowid 0) with their elapsed times'
  // sum.
  static void recordRows(Database& db, const QString& key, qint64 firstLine, qint64 lastLine,
                         qint64 firstRowid, qint64 lastRowid, qint64 elapsed);
  // True when `path` and `before` name different files (or the same one by
  // different paths that do not resolve alike).
  static bool otherPath(const QString& path, const QString& before);
};

}  // namespace qiv
