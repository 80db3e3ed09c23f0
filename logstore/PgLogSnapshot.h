#pragma once

#include <memory>
#include <utility>

#include "billing/LogSnapshot.h"

namespace qiv {

class PgConnection;

// The log rows of the shared PostgreSQL table qiv.proxy for a run, in table
// order (id), streamed; only the days that can hold a record of the period
// are asked for, so only their monthly partitions are read. Read on the one
// connection given, as one piece.
class PgLogSnapshot final : public LogSnapshot {
 public:
  explicit PgLogSnapshot(PgConnection& c);
  ~PgLogSnapshot() override;

  void open(const PeriodKeys& period, Rows rows, int connections) override;
  bool empty() override { return empty_; }
  int connections() const override { return 1; }
  int pieces() const override { return 1; }
  std::unique_ptr<LogSource> piece(int connection, int p) override;
  void close() override;

  // The first and last day (as date values) that can hold a record strictly
  // inside the period: a record's key is its day x 24 plus its time (below 1).
  // For an empty period the last may come before the first.
  static std::pair<qint64, qint64> periodDays(const PeriodKeys& period);

 private:
  PgConnection& c_;
  PeriodKeys period_;
  Rows rows_ = Rows::Charged;
  bool empty_ = true;
};

}  // namespace qiv
