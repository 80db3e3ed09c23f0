#pragma once

#include <QString>
#include <cstdint>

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

// Streams the rows of qiv.proxy that a condition selects, in table order (id),
// with COPY ... TO STDOUT in binary form: nothing is held in memory.
class PgLogScan {
 public:
  // Charged: the rows billing charges (not denied). All: every row, with its
  // host and Denied, as the traffic reports count them. The condition is SQL
  // of the caller's own, with no text from outside (COPY takes no parameters).
  enum class Rows { Charged, All };
  PgLogScan(PgConnection& c, const QString& condition, Rows rows);
  ~PgLogScan();
  PgLogScan(const PgLogScan&) = delete;
  PgLogScan& operator=(const PgLogScan&) = delete;

  bool next(PgLogRow* row);

 private:
  [[noreturn]] void damaged();
  PgConnection& c_;
  int fields_ = 7;
  bool header_ = false;
  bool done_ = false;    // the end of the data read
  bool broken_ = false;  // the data stopped making sense
};

}  // namespace qiv
