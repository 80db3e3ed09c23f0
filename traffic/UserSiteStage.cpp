/*
 * Counts what each user of one part asked of each site, and how many users each site has. The
 * vectors are indexed by user or site number and grow as higher numbers arrive.
 */
#include "traffic/UserSiteStage.h"

#include "traffic/SiteBounds.h"

namespace qiv::traffic {

void UserSiteStage::add(const TrafficBatch& b) {
  constexpr size_t kAhead = 8;
  size_t next = 0;
  const size_t n = b.recs.size();
  for (size_t i = 0; i < n; ++i) {
    // A renumbering applies just before the record it names, and ahead of the part check, since
    // both parts hold site numbers.
    while (next < b.renumberings.size() && b.renumberings[next].before == i) {
      renumberUserSites(*b.renumberings[next++].map, users, siteUsers);
    }
    if (i + kAhead < n) {
      const TrafficRecord& a = b.recs[i + kAhead];
      if (a.user < users.size()) users[a.user].prefetch(a.site);
    }
    const TrafficRecord& x = b.recs[i];
    if (x.user % parts_ != part_) continue;
    if (x.user >= users.size()) {
      users.resize(x.user + 1);
      pruned.resize(x.user + 1);
    }
    if (x.site >= siteUsers.size()) siteUsers.resize(x.site + 1);
    bool added = false;
    addTo(users[x.user].at(x.site, &added), x);
    if (added) {
      siteUsers[x.site] += 1;
      // Cutting only at twice the limit, 1000 sites for the default 500, keeps each new site from
      // costing a cut.
      if (users[x.user].size() >= 2 * limits_.userSites) prune(x.user);
    }
  }
}

void UserSiteStage::prune(quint32 user) {
  keepLargestUserSites(users[user], limits_.userSites, siteUsers);
  pruned[user] = true;
  siteUsersApprox = true;
}

}  // namespace qiv::traffic
