#pragma once

#include <optional>

#include "billing/LogSource.h"
#include "store/Database.h"

namespace qiv::accounts {

// The rows of proxy with a rowid in (after, upTo], in table order: the new
// rows since the month so far was last brought up to date.
class RowidLogSource : public LogSource {
 public:
  RowidLogSource(Database& db, qint64 after, qint64 upTo) : db_(db), after_(after), upTo_(upTo) {}
  bool empty() const { return upTo_ <= after_; }
  // Starts the rows; the period is judged by the run, record by record.
  void start(const PeriodKeys& period);
  bool next(LogRecord& record) override;

 private:
  Database& db_;
  qint64 after_;
  qint64 upTo_;
  std::optional<Statement> st_;
};

}  // namespace qiv::accounts
