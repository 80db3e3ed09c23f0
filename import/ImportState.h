#pragma once

#include <QString>

#include "store/Database.h"

namespace qiv {

// How far each log has been imported, kept in the table `importstate` of the
// database so that it commits or rolls back together with the rows. A log is
// known by a hash of its first line (with the blank lines before it, if any;
// see SquidImporter::importFile): a file that Squid or logrotate renamed,
// copied or compressed is the same log, and a file truncated and written anew
// starts with another line and is a new one.
class ImportState {
 public:
  struct Mark {
    qint64 offset = 0;  // bytes of complete lines already imported
    qint64 lines = 0;   // their number
    QString path;       // the path it was last read under
  };

  static QString keyOf(std::string_view firstLine);
  static Mark find(Database& db, const QString& key);
  static void save(Database& db, const QString& key, const QString& path, qint64 device,
                   qint64 inode, const Mark& mark);
  // Records the path a log is read under now, when nothing else changes.
  static void rename(Database& db, const QString& key, const QString& path);
  // True when `path` and `before` name different files (or the same one by
  // different paths that do not resolve alike).
  static bool otherPath(const QString& path, const QString& before);
};

}  // namespace qiv
