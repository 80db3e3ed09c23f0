#pragma once

#include <QString>
#include <memory>

#include "billing/LogSource.h"
#include "logstore/PgLogScan.h"

namespace qiv {

class PgConnection;

// The records of qiv.proxy that a condition selects, in table order (id),
// streamed, with the date and time as text the way qiv.db holds them.
class PgLogCursor final : public LogSource {
 public:
  PgLogCursor(PgConnection& c, const QString& condition, PgLogScan::Rows rows);
  ~PgLogCursor() override;

  bool next(LogRecord& record) override;

 private:
  PgLogScan scan_;
  double lastDate_ = -1;
  char date_[10] = {};
  char time_[8] = {};
};

}  // namespace qiv
