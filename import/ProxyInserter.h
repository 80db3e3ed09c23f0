#pragma once

#include <array>
#include <string_view>

#include "import/ProxyRow.h"
#include "store/Database.h"

namespace qiv {

// Appends rows to `proxy`. Rows are bound into one multi-row INSERT and go to
// the database kRowsPerStatement at a time (one statement per row costs more
// than the row itself); flush() sends the rest. The caller owns the
// transaction and keeps the rows' texts alive until the next flush().
class ProxyInserter {
 public:
  static constexpr int kRowsPerStatement = 256;

  explicit ProxyInserter(Database& db);
  void insert(const ProxyRow& row);
  void flush();
  // From now on rows get rowids that were never given before, even to rows
  // deleted since, so that the rows recorded for a log stay its own; the
  // first of them. Within the caller's transaction.
  qint64 beginRows();

 private:
  static constexpr int kColumns = 12;
  void bindRow(struct sqlite3_stmt* st, int base, const ProxyRow& row);
  Database& db_;
  Statement many_;
  Statement one_;
  std::array<ProxyRow, kRowsPerStatement> pendingRows_;
  int pending_ = 0;
  qint64 nextRowid_ = 0;
};

}  // namespace qiv
