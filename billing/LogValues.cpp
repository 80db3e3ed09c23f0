/*
 * Turns the raw column values of a log record into byte counts, milliseconds and date values, and
 * answers nothing or false for what it cannot read. Dates and times try the storage form first and
 * fall back to the general text reader. DateReader goes through logDate and remembers the last
 * ten-byte date without a lock, so one instance must not be shared between threads.
 */
#include "billing/LogValues.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "billing/DateText.h"
#include "billing/FeeFunctions.h"

namespace qiv {

std::optional<qint64> byteCount(const RawValue& v) {
  std::optional<qint64> n;
  switch (v.type) {
    case RawValue::Type::Integer:
      n = v.integer;
      break;
    case RawValue::Type::Real: {
      const double d = v.real;
      // The size limit lies just under the qint64 maximum of about 9.22e18, so the cast below is
      // defined; 1.5 gives nothing, 2.0 gives 2.
      if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e18) return std::nullopt;
      n = qint64(d);
      break;
    }
    case RawValue::Type::Text:
      n = ByteValue(v.text, v.size);
      break;
    default:
      return std::nullopt;
  }
  // A request moves no fewer than no bytes: a negative count (from another
  // program) is no count, never a credit.
  if (n && *n < 0) return std::nullopt;
  return n;
}

std::optional<qint64> connectMs(const RawValue& value) {
  double v = 0;
  switch (value.type) {
    case RawValue::Type::Integer:
      if (value.integer < 0 || value.integer > kMaxConnectMs) return std::nullopt;
      return value.integer;
    case RawValue::Type::Real:
      v = value.real;
      break;
    case RawValue::Type::Text: {
      const char* p = value.text;
      int n = value.size;
      // Taken out first, because ByteValue reads a lone dash as 0, which would pass as a real
      // duration.
      if (n == 1 && p[0] == '-') return std::nullopt;
      if (const auto whole = ByteValue(p, n)) {
        if (*whole < 0 || *whole > kMaxConnectMs) return std::nullopt;
        return whole;
      }
      while (n > 0 && (*p == ' ' || *p == '\t')) ++p, --n;
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
      const auto [end, ec] = std::from_chars(p, p + n, v);
      // Characters left over refuse the whole value, so 12.5x gives nothing.
      if (ec != std::errc() || end != p + n) return std::nullopt;
      break;
    }
    default:
      return std::nullopt;
  }
  if (!std::isfinite(v) || v < 0 || v > 9.0e18) return std::nullopt;
  // In the default rounding mode 2.5 becomes 2 and 3.5 becomes 4; the limit is checked on the
  // rounded value.
  const qint64 ms = qint64(std::nearbyint(v));
  if (ms > kMaxConnectMs) return std::nullopt;
  return ms;
}

bool logDate(const char* p, int n, double* value) {
  if (!p) return false;
  int days = 0;
  if (parseStoredDate(p, n, &days)) {
    *value = double(days);
    return true;
  }
  const auto d = dateValueOfText(p, n);
  if (!d) return false;
  *value = *d;
  return true;
}

// For the storage form the milliseconds come straight from the seconds:
// TimeToMs of s / 86400.0 is s * 1000 for every second of the day, so this is
// what the conversion back would give.
bool logTime(const char* p, int n, double* value, qint64* tod) {
  if (!p) return false;
  int secs = 0;
  if (parseStoredTime(p, n, &secs)) {
    *value = secs / 86400.0;
    *tod = qint64(secs) * 1000;
    return true;
  }
  const auto d = dateValueOfText(p, n);
  if (!d) return false;
  *value = *d;
  *tod = TimeToMs(*d);
  return true;
}

bool DateReader::read(const RawValue& v, double* value) {
  if (v.type != RawValue::Type::Text) return false;
  if (have_ && v.size == 10 && std::memcmp(v.text, lastDay_, 10) == 0) {
    *value = lastValue_;
    return true;
  }
  // A failed read leaves the kept date as it was, still matching its bytes.
  if (!logDate(v.text, v.size, value)) return false;
  have_ = v.size == 10;
  if (have_) {
    // Copied, as the record's text is valid only until the next record.
    std::memcpy(lastDay_, v.text, 10);
    lastValue_ = *value;
  }
  return true;
}

}  // namespace qiv
