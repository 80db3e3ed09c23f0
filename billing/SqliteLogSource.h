#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "billing/LogSource.h"
#include "store/Database.h"

namespace qiv {

// The log rows of the table proxy of qiv.db, in table order. Rows that the
// billing never charges (Denied = 1) are left out here.
//
// A run reads only the rows its period can hold, found through the index
// proxy_logdate (date, time): the rows from the first to the last that the
// index places inside the period's days and times, in table order, plus every
// row whose place in the index says nothing about its date or time (see
// start()). Without the index, or when the period holds all but a few of the
// dated rows, the whole table is read.
class SqliteLogSource final : public LogSource {
 public:
  explicit SqliteLogSource(Database& db) : db_(db) {}

  bool empty() override;
  qint64 start(const PeriodKeys& period) override;
  bool next(LogRecord& record) override;

  // What the last start() chose, for tests and the benchmark: the rows read
  // one by one outside the stretch of the table read in one go.
  bool wholeTable() const { return whole_; }
  const std::vector<qint64>& looseRows() const { return loose_; }

 private:
  bool hasIndex();
  // The lowest and highest rowid (first > last: none), and the rows between.
  std::pair<qint64, qint64> tableEnds();
  qint64 tableSpan();
  // Sets the stretch to the rows that the index places inside the bounds
  // (stored dates and times), and the loose rows to those outside it that
  // the index cannot place: a Null date, a date that is not in the stored
  // form (found by walking the index's distinct dates, one seek each), or,
  // on any day, a time that sorts outside the stored times (a few seeks per
  // day). A time that sorts among the stored times but is not in their form
  // (say "12:6x:00") is refused by the table's checks, so only a file written
  // with the checks off can hold one; such a row is read only when it lies in
  // the stretch.
  void placeRows(const QString& fromDate, const QString& fromTime, const QString& toDate,
                 const QString& toTime);
  bool fill(Statement& st, LogRecord& r);

  Database& db_;
  bool whole_ = true;
  // The stretch of rowids read in one go (first > last: none).
  qint64 first_ = 1;
  qint64 last_ = 0;
  std::vector<qint64> loose_;  // sorted; none inside the stretch
  size_t nextLoose_ = 0;
  bool inStretch_ = false;
  bool stretchDone_ = false;
  std::optional<Statement> stretch_;
  std::optional<Statement> one_;
};

}  // namespace qiv
