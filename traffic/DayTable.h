#pragma once

#include <algorithm>
#include <vector>

#include "traffic/TrafficReport.h"

namespace qiv::traffic {

// Counts by day; records come in day order, so the day of the record before
// is tried first and a new day is mostly the last one.
class DayTable {
 public:
  Counts& at(int day) {
    if (last_ < days_.size() && days_[last_].day == day) return days_[last_].c;
    auto it = std::lower_bound(days_.begin(), days_.end(), day,
                               [](const DayCounts& d, int v) { return d.day < v; });
    if (it == days_.end() || it->day != day) it = days_.insert(it, DayCounts{day, {}});
    last_ = size_t(it - days_.begin());
    return it->c;
  }
  const std::vector<DayCounts>& days() const { return days_; }

 private:
  std::vector<DayCounts> days_;
  size_t last_ = 0;
};

}  // namespace qiv::traffic
