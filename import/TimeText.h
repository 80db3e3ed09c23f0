#pragma once

#include <cstdint>

namespace qiv {

// Turns Unix seconds into the `proxy` table's date and time texts, in the
// machine's local time zone or in UTC. Log lines come in bursts within the
// same second, so the last conversion is kept.
class TimeText {
 public:
  explicit TimeText(bool utc) : utc_(utc) {}
  // Writes YYYY-MM-DD and HH:MM:SS (not terminated). False when the time
  // lies outside the years 1970 to 9999.
  bool format(int64_t seconds, char date[10], char time[8]);

 private:
  bool utc_;
  int64_t cachedSeconds_ = -1;
  char date_[10] = {};
  char time_[8] = {};
};

}  // namespace qiv
