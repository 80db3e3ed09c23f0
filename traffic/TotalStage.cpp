/*
 * Adds each record of a batch to the overall, daily, hourly and per-user figures, and counts
 * denied requests by site within a bound; the record's user number, day and hour must be set
 * before.
 */
#include "traffic/TotalStage.h"

namespace qiv::traffic {

void TotalStage::add(const TrafficBatch& b) {
  for (const TrafficRecord& x : b.recs) {
    Counts c;
    addTo(c, x);
    total.add(c);
    days.at(x.day).add(c);
    hours[x.hour].add(c);
    // User numbers are indexes: a first record for user 5 makes room for six tallies.
    if (x.user >= users.size()) users.resize(x.user + 1);
    UserTally& u = users[x.user];
    u.c.add(c);
    u.days.at(x.day).add(c);
    u.hours[x.hour].add(c);
    if (!x.denied) continue;
    const std::string_view host = b.host(x);
    auto it = deniedSites.find(host);
    if (it == deniedSites.end()) {
      if (deniedSites.size() >= 2 * limits_.deniedSites) {
        // As for the sites: the most denied are kept.
        keepMostDenied(deniedSites, limits_.deniedSites);
        deniedPruned = true;
      }
      it = deniedSites.emplace(std::string(host), 0).first;
    }
    ++it->second;
  }
}

}  // namespace qiv::traffic
