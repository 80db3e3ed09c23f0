#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "billing/LogSource.h"

namespace qiv {

class PgConnection;
class PgLogScan;

// The log rows of the shared PostgreSQL table qiv.proxy for a billing run, in
// table order (id), streamed; only the days that can hold a record of the
// period are asked for, so only their monthly partitions are read. With an id
// range, only that part of the table order.
class PgLogSource final : public LogSource {
 public:
  explicit PgLogSource(PgConnection& c,
                       std::optional<std::pair<qint64, qint64>> ids = std::nullopt);
  ~PgLogSource() override;

  bool empty() override;
  qint64 start(const PeriodKeys& period) override;
  bool next(LogRecord& record) override;

  // The first and last day (as date values) that can hold a record strictly
  // inside the period: a record's key is its day x 24 plus its time (below 1).
  // For an empty period the last may come before the first.
  static std::pair<qint64, qint64> periodDays(const PeriodKeys& period);

 private:
  PgConnection& c_;
  std::optional<std::pair<qint64, qint64>> ids_;
  std::unique_ptr<PgLogScan> scan_;
  double lastDate_ = -1;
  char date_[10] = {};
  char time_[8] = {};
};

}  // namespace qiv
