#pragma once

#include <QtGlobal>
#include <string>
#include <string_view>
#include <vector>

#include "traffic/HashSlots.h"
#include "traffic/SiteTable.h"
#include "traffic/TrafficBatch.h"
#include "traffic/TrafficReport.h"

namespace qiv::traffic {

// A user of the log as the first stage numbered it.
struct LogUser {
  std::string name;
  bool nullName = false;
};

// First stage: numbers the users in the order they appear and finds each
// record's site, adding up the sites' figures; keeps the sites bounded.
class SiteStage {
 public:
  explicit SiteStage(const TrafficLimits& limits) : limits_(limits) {}
  void add(TrafficBatch& b);

  SiteTable sites;
  std::vector<LogUser> users;
  bool pruned = false;
  qint64 prunedBytesMax = 0;

 private:
  quint32 userOf(const TrafficBatch& b, const TrafficRecord& x);
  quint32 siteOf(TrafficBatch& b, size_t i, std::string_view host, quint64 h);
  void prune(TrafficBatch& b, size_t i);

  const TrafficLimits& limits_;
  HashSlots userSlots_;
  std::vector<quint64> userHashes_;
  quint32 nullUser_ = kNoNumber;
  quint32 lastUser_ = kNoNumber;
  quint32 lastSite_ = kNoNumber;
};

}  // namespace qiv::traffic
