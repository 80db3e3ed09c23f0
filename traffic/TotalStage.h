#pragma once

#include <array>
#include <vector>

#include "traffic/DayTable.h"
#include "traffic/SiteBounds.h"
#include "traffic/TrafficBatch.h"
#include "traffic/TrafficReport.h"

namespace qiv::traffic {

// A user's totals, by day and by hour.
struct UserTally {
  Counts c;
  DayTable days;
  std::array<Counts, 24> hours{};
};

// Third stage: the totals, days and hours, overall and per user, and the
// denied requests per site.
class TotalStage {
 public:
  explicit TotalStage(const TrafficLimits& limits) : limits_(limits) {}
  void add(const TrafficBatch& b);

  Counts total;
  DayTable days;
  std::array<Counts, 24> hours{};
  std::vector<UserTally> users;
  DeniedSites deniedSites;
  bool deniedPruned = false;

 private:
  const TrafficLimits& limits_;
};

}  // namespace qiv::traffic
