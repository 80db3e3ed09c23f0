#pragma once

#include <QString>

namespace qiv {

// "An import is in progress" on one database: an import holds the lock
// alone for its whole run, and whatever reads the log for a bill or a report
// shares it while it reads, so that a bill or a report never sees half an
// import: one that starts while an import runs waits for its end (saying so
// after a second, as long as the lock wait limit allows), and an import that
// starts while the log is read waits for the reading to end. It is an
// advisory lock on a file beside the database, which the system releases
// when its holder ends, however it ends.
class ImportLock {
 public:
  enum class Kind { Import, Read };

  // Throws DbError (SQLITE_BUSY) when the wait limit passes or the operator
  // cancels the wait.
  ImportLock(const QString& databasePath, Kind kind);
  ~ImportLock();
  ImportLock(const ImportLock&) = delete;
  ImportLock& operator=(const ImportLock&) = delete;

  // The file that carries the lock.
  static QString lockPath(const QString& databasePath);

 private:
  int fd_ = -1;
};

}  // namespace qiv
