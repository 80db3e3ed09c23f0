#pragma once

#include <array>
#include <vector>

#include "traffic/BatchQueue.h"
#include "traffic/SiteStage.h"
#include "traffic/TotalStage.h"
#include "traffic/TrafficReport.h"
#include "traffic/UserSiteStage.h"

namespace qiv::traffic {

class BatchFiller;
class CountingThreads;

// The stages, each in a thread of its own, behind the fillers; the batches
// go back to their fillers after the last.
class TrafficStages {
 public:
  TrafficStages(CountingThreads& threads, const TrafficLimits& limits);
  BatchQueue& input() { return toSites_; }
  void start(std::vector<BatchFiller*> fillers);
  // The fillers are done.
  void close() { toSites_.close(); }

  SiteStage sites;
  std::array<UserSiteStage, 2> userSites;
  TotalStage totals;

 private:
  CountingThreads& threads_;
  BatchQueue toSites_;
  BatchQueue toUserSites_;
  BatchQueue toOtherUserSites_;
  BatchQueue toTotals_;
  std::vector<BatchFiller*> fillers_;
};

}  // namespace qiv::traffic
