#pragma once

#include <QString>

namespace qiv {

// One billing run at a time per database: the lock is held from before the
// log is read until the result is written. It is an advisory lock on a file
// beside the database, which the system releases when its holder ends,
// however it ends, so a killed run never leaves it behind.
class BillingLock {
 public:
  // Waits for a run that holds the lock, showing after a second that it
  // waits. Throws DbError (SQLITE_BUSY) when the operator cancels the wait or
  // the wait limit passes.
  explicit BillingLock(const QString& databasePath);
  ~BillingLock();
  BillingLock(const BillingLock&) = delete;
  BillingLock& operator=(const BillingLock&) = delete;

  // The file that carries the lock.
  static QString lockPath(const QString& databasePath);

 private:
  int fd_ = -1;
};

}  // namespace qiv
