#pragma once

#include <QString>
#include <utility>
#include <vector>

#include "store/Database.h"

namespace qiv {

class SquidConverter;

// Takes back what a log gave qiv.db, so that the next import reads it from
// its start. The caller holds the import lock.
class LogRescan {
 public:
  LogRescan(Database& db, SquidConverter& converter) : db_(db), converter_(converter) {}

  // Forgets how far the log was read and deletes the rows and rejected lines
  // it gave. False (and *why) when the file cannot be read, when lines of it
  // were imported before rows were recorded per line and rows of those days
  // exist, or when the recorded rows have changed since: they could not be
  // told apart.
  bool forget(const QString& path, QString* why);

 private:
  using Stretches = std::vector<std::pair<qint64, qint64>>;
  // The lines up to `lines` that no recorded batch of the log covers.
  Stretches unrecorded(const QString& key, qint64 lines);
  bool olderRowsApart(const QString& path, const Stretches& gaps, QString* why);
  bool recordedRowsIntact(const QString& key, QString* why);
  void deleteRecorded(const QString& key);

  Database& db_;
  SquidConverter& converter_;
};

}  // namespace qiv
