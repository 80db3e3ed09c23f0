#pragma once

#include <QtGlobal>
#include <optional>

#include "billing/LogSource.h"

namespace qiv {

// Reading the values of a log record as the billing run charges them.

// Longer than this cannot be a real connection; such a record is unreadable.
inline constexpr qint64 kMaxConnectMs = 36'500LL * 86'400'000;

// A byte count: integers as they are, texts as typed numbers ("-" is 0),
// reals only when whole; never below 0. Nothing otherwise.
std::optional<qint64> byteCount(const RawValue& v);

// The connection time in milliseconds: any number not below 0, made whole as
// a conversion to an integer does (to the nearest, halves to even). Nothing
// otherwise, also beyond kMaxConnectMs.
std::optional<qint64> connectMs(const RawValue& v);

// A log date as a date value (days since 1899-12-30); the storage form is
// read in place.
bool logDate(const char* p, int n, double* value);

// A log time as a date value, with its time of day in milliseconds.
bool logTime(const char* p, int n, double* value, qint64* tod);

// The date of the record before is kept: records come day by day.
class DateReader {
 public:
  bool read(const RawValue& v, double* value);

 private:
  char lastDay_[10] = {};
  double lastValue_ = 0;
  bool have_ = false;
};

}  // namespace qiv
