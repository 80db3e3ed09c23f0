#include "traffic/SiteStage.h"

#include <algorithm>

#include "traffic/SiteBounds.h"

namespace qiv::traffic {

void SiteStage::add(TrafficBatch& b) {
  // Most of the time goes into waiting for memory: a record's site slot and
  // its site are far apart in a large table. They are asked for some
  // records ahead, the slot first, then the site it points to.
  constexpr size_t kAhead = 8;
  const size_t n = b.recs.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + 2 * kAhead < n) sites.prefetchSlot(b.recs[i + 2 * kAhead].hostHash);
    if (i + kAhead < n) {
      const quint32 id = sites.peek(b.recs[i + kAhead].hostHash);
      if (id != kNoNumber) sites.prefetchSite(id);
    }
    TrafficRecord& x = b.recs[i];
    x.user = userOf(b, x);
    x.site = siteOf(b, i, b.host(x), x.hostHash);
    addTo(sites.sites[x.site].c, x);
  }
}

// Every user's name (empty for the Null one) and its hash, by number.
quint32 SiteStage::userOf(const TrafficBatch& b, const TrafficRecord& x) {
  if (x.nullUser) {
    if (nullUser_ == kNoNumber) {
      nullUser_ = quint32(users.size());
      users.push_back(LogUser{{}, true});
      userHashes_.push_back(0);
    }
    return nullUser_;
  }
  const std::string_view name = b.user(x);
  // A user's requests come in runs: the user of the record before first.
  if (lastUser_ != kNoNumber && users[lastUser_].name == name) return lastUser_;
  if ((users.size() + 1) * 2 > userSlots_.size()) {
    userSlots_.reset(std::max<size_t>(64, userSlots_.size() * 2));
    for (quint32 u = 0; u < users.size(); ++u) {
      if (u != nullUser_) userSlots_.place(userHashes_[u], u);
    }
  }
  const quint32 known =
      userSlots_.find(x.userHash, [&](quint32 u) { return users[u].name == name; });
  if (known != kNoNumber) return lastUser_ = known;
  lastUser_ = quint32(users.size());
  users.push_back(LogUser{std::string(name), false});
  userHashes_.push_back(x.userHash);
  userSlots_.place(x.userHash, lastUser_);
  return lastUser_;
}

quint32 SiteStage::siteOf(TrafficBatch& b, size_t i, std::string_view host, quint64 h) {
  if (lastSite_ != kNoNumber && sites.sites[lastSite_].hash == h &&
      sites.sites[lastSite_].host() == host)
    return lastSite_;
  quint32 id = sites.find(host, h);
  if (id == kNoNumber) {
    if (sites.sites.size() >= 2 * limits_.sites) prune(b, i);
    id = sites.add(host, h);
  }
  lastSite_ = id;
  return id;
}

// The stage after renumbers its users' sites at the same record.
void SiteStage::prune(TrafficBatch& b, size_t i) {
  b.renumberings.push_back(
      SiteRenumbering{i, keepLargestSites(sites, limits_.sites, &prunedBytesMax)});
  lastSite_ = kNoNumber;
  pruned = true;
}

}  // namespace qiv::traffic
