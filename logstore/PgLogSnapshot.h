#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "billing/LogSnapshot.h"

namespace qiv {

class PgConnection;
class PgLogCursor;

// The shared store's log, read in pieces on up to N connections that all see
// one snapshot, taken when no import is going on. The period's rows are those
// of its days (only their monthly partitions are read), the first and last day
// from the period's times on, through the index of day and time. Their ids lie
// between the first and the last id of those days (through the index of day
// and id), and that stretch is cut at the ids of the first rows at or after
// times spread over the period, found through the index of day and time, so
// that the pieces follow one another in table order whatever ids the rows have.
class PgLogSnapshot final : public LogSnapshot {
 public:
  // Reads on the connection given (which must outlive the snapshot) and on
  // others to the same store, opened as needed.
  explicit PgLogSnapshot(PgConnection& first);
  ~PgLogSnapshot() override;
  PgLogSnapshot(const PgLogSnapshot&) = delete;
  PgLogSnapshot& operator=(const PgLogSnapshot&) = delete;

  void open(const PeriodKeys& period, Rows rows, int connections) override;
  bool empty() override;
  int connections() const override { return int(more_.size()) + 1; }
  int pieces() const override { return pieces_; }
  std::unique_ptr<LogSource> piece(int connection, int p) override;
  void close() override;

 private:
  // The rows the period can hold, as two equal conditions of SQL: one that
  // the planner can estimate, for the pieces, and one of the bounds of the
  // day and time index, for walks in its order. Empty when it can hold none.
  struct Period {
    QString rows;
    QString ordered;
    QString days;  // the days alone
  };
  static Period periodConditions(const PeriodKeys& period);

  // Bounds the ids of the period's rows and cuts them into up to count
  // pieces.
  void plan(int count);

  PgConnection& connection(int c) { return c == 0 ? first_ : *more_[size_t(c - 1)]; }

  PgConnection& first_;
  std::vector<std::unique_ptr<PgConnection>> more_;
  std::vector<std::unique_ptr<PgLogCursor>> reading_;  // per connection
  bool inSnapshot_ = false;
  Rows rows_ = Rows::Charged;
  QString condition_;
  QString ordered_;
  QString dayRange_;
  qint64 firstId_ = 0;
  qint64 lastId_ = 0;
  std::vector<qint64> cuts_;
  int pieces_ = 0;
};

}  // namespace qiv
