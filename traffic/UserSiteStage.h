#pragma once

#include <QtGlobal>
#include <vector>

#include "traffic/TrafficBatch.h"
#include "traffic/TrafficReport.h"
#include "traffic/UserSites.h"

namespace qiv::traffic {

// Second stage: every user's sites, bounded per user, and the number of
// users of each site. It is shared by two threads, each with the users
// whose number leaves `part` divided by `parts`; their site users add up.
class UserSiteStage {
 public:
  UserSiteStage(const TrafficLimits& limits, quint32 part, quint32 parts)
      : limits_(limits), part_(part), parts_(parts) {}
  void add(const TrafficBatch& b);

  std::vector<UserSites> users;
  std::vector<bool> pruned;
  std::vector<qint64> siteUsers;
  bool siteUsersApprox = false;

 private:
  void prune(quint32 user);

  const TrafficLimits& limits_;
  const quint32 part_;
  const quint32 parts_;
};

}  // namespace qiv::traffic
