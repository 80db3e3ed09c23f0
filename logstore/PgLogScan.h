#pragma once

#include <QDate>
#include <cstdint>
#include <optional>
#include <utility>

namespace qiv {

class PgConnection;

// One row of qiv.proxy as billing reads it, pointing into the scan's buffer
// until the next row.
struct PgLogRow {
  double date = 0;             // date value: days since 1899-12-30
  qint64 seconds = 0;          // time of day in whole seconds
  const char* user = nullptr;  // nullptr: Null
  int userLen = 0;
  const char* addr = nullptr;  // nullptr: Null
  int addrLen = 0;
  qint64 processingTime = 0;
  qint64 sent = 0;  // a Null ("-" in the log) reads as 0
  qint64 recvd = 0;
  // With Rows::All only: the destination host (nullptr: Null) and Denied.
  const char* host = nullptr;
  int hostLen = 0;
  bool denied = false;
};

// Streams the charged rows of the days first to last (both included) in table
// order, with COPY ... TO STDOUT in binary form: nothing of the period is held
// in memory, and only the partitions of those months are read. With an id
// range only the rows of that part of the table order.
class PgLogScan {
 public:
  // Charged: the rows billing charges (not denied). All: every row, with its
  // host and Denied, as the traffic reports count them.
  enum class Rows { Charged, All };
  PgLogScan(PgConnection& c, QDate first, QDate last,
            std::optional<std::pair<qint64, qint64>> ids = std::nullopt, Rows rows = Rows::Charged);
  ~PgLogScan();
  PgLogScan(const PgLogScan&) = delete;
  PgLogScan& operator=(const PgLogScan&) = delete;

  bool next(PgLogRow* row);

  // True when the log holds a row that may be charged at all.
  static bool anyRow(PgConnection& c);
  // The first and last id of the days' charged rows; nothing when there are none.
  static std::optional<std::pair<qint64, qint64>> idBounds(PgConnection& c, QDate first,
                                                           QDate last);

 private:
  [[noreturn]] void damaged();
  PgConnection& c_;
  int fields_ = 7;
  bool header_ = false;
  bool done_ = false;
};

}  // namespace qiv
