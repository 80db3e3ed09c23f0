#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

#include "import/ImportState.h"
#include "import/LineBatch.h"

namespace qiv {

// Where FileImport writes a log's batches: qiv.db or the shared log store.
class BatchStore {
 public:
  // Where the log known by `key` was left; the store may hold the log for
  // itself until close().
  virtual ImportState::Mark open(const QString& key) = 0;
  // Records the path the log is read under now.
  virtual void rename(const QString& key, const QString& path) = 0;
  // Writes the batch's rows and rejected lines with the position after them,
  // all or nothing.
  virtual void write(const QString& key, const QString& path, int64_t device, int64_t inode,
                     const LineBatch& batch) = 0;
  // Ends the log that open() began, also when a write failed.
  virtual void close() noexcept {}
  // The lines and bytes of kept text of the next batch; lines() may be asked
  // from the thread that reads ahead.
  virtual int64_t batchLines() const = 0;
  virtual size_t batchBytes() const = 0;
  // Whether the batches are read in a thread of their own while the ones
  // before are written.
  virtual bool readAhead() const = 0;

 protected:
  ~BatchStore() = default;
};

}  // namespace qiv
