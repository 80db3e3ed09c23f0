#pragma once

#include <optional>

#include "billing/LogSource.h"
#include "store/Database.h"

namespace qiv {

// The log rows of the table proxy of qiv.db, in table order. Rows that the
// billing never charges (Denied = 1) are left out here.
class SqliteLogSource final : public LogSource {
 public:
  explicit SqliteLogSource(Database& db) : db_(db) {}

  bool empty() override;
  qint64 start(const PeriodKeys& period) override;
  bool next(LogRecord& record) override;

 private:
  Database& db_;
  std::optional<Statement> rows_;
};

}  // namespace qiv
