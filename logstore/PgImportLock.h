#pragma once

namespace qiv {

class PgConnection;

// "Import in progress" on the shared store: an import holds this session
// lock for its whole run; a reader takes it shared for the moment it takes
// its snapshot, so that it sees every batch of an import or none of them.
class PgImportLock {
 public:
  // Waits for the readers of the moment, then holds the lock until destroyed
  // (or until the connection ends).
  explicit PgImportLock(PgConnection& c);
  ~PgImportLock();
  PgImportLock(const PgImportLock&) = delete;
  PgImportLock& operator=(const PgImportLock&) = delete;

  // Takes the lock shared, waiting while an import holds it: after a second
  // the prompter says so, and the wait ends at lockWaitLimit() with
  // LogStoreError.
  static void waitShared(PgConnection& c);
  static void releaseShared(PgConnection& c);

 private:
  PgConnection& c_;
};

}  // namespace qiv
