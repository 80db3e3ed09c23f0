/*
 * Cuts the counting tables back to a limit, keeping the entries with the most bytes or denials. A
 * site's number is its position in the table, so keepLargestSites() returns a map from old numbers
 * to new, which renumberUserSites() has to apply to the per-user tables before they are used with
 * the smaller site table. The limit must not exceed the table's size, and keepMostDenied() needs
 * it strictly smaller.
 */
#include "traffic/SiteBounds.h"

#include <algorithm>

namespace qiv::traffic {

bool moreBytes(const Counts& a, const Counts& b) {
  if (a.bytes() != b.bytes()) return a.bytes() > b.bytes();
  return a.requests > b.requests;
}

std::shared_ptr<const std::vector<quint32>> keepLargestSites(SiteTable& sites, size_t limit,
                                                             qint64* prunedBytesMax) {
  std::vector<quint32> order(sites.sites.size());
  for (quint32 k = 0; k < order.size(); ++k) order[k] = k;
  std::nth_element(
      order.begin(), order.begin() + ptrdiff_t(limit), order.end(),
      [&sites](quint32 x, quint32 y) { return moreBytes(sites.sites[x].c, sites.sites[y].c); });
  auto renumber = std::make_shared<std::vector<quint32>>(sites.sites.size(), kNoNumber);
  // Kept sites go back to their old relative order. With 10, 50 and 30 bytes and a limit of 2,
  // positions 1 and 2 stay, the map is {kNoNumber, 0, 1} and 10 goes into prunedBytesMax.
  std::sort(order.begin(), order.begin() + ptrdiff_t(limit));
  std::vector<Site> kept;
  kept.reserve(limit);
  for (size_t k = 0; k < order.size(); ++k) {
    Site& s = sites.sites[order[k]];
    if (k < limit) {
      (*renumber)[order[k]] = quint32(kept.size());
      kept.push_back(std::move(s));
    } else {
      *prunedBytesMax = std::max(*prunedBytesMax, s.c.bytes());
    }
  }
  sites.sites = std::move(kept);
  sites.rebuild(sites.sites.size() * 4);  // room to grow to the limit again
  return renumber;
}

void renumberUserSites(const std::vector<quint32>& map, std::vector<UserSites>& users,
                       std::vector<qint64>& siteUsers) {
  std::vector<qint64> kept;
  for (quint32 old = 0; old < map.size(); ++old) {
    if (map[old] == kNoNumber) continue;
    if (kept.size() <= map[old]) kept.resize(map[old] + 1);
    // siteUsers may be shorter than the map; a kept site past its end gets 0 users.
    if (old < siteUsers.size()) kept[map[old]] = siteUsers[old];
  }
  siteUsers = std::move(kept);
  for (UserSites& u : users) {
    std::vector<UserSites::Entry> entries = u.entries();
    // The predicate also rewrites the number, which works because it runs exactly once for each
    // entry.
    std::erase_if(entries, [&](UserSites::Entry& e) {
      e.id = map[e.id];
      return e.id == kNoNumber;
    });
    u.assign(entries);
  }
}

void keepLargestUserSites(UserSites& user, size_t limit, std::vector<qint64>& siteUsers) {
  std::vector<UserSites::Entry> all = user.entries();
  std::nth_element(
      all.begin(), all.begin() + ptrdiff_t(limit), all.end(),
      [](const UserSites::Entry& a, const UserSites::Entry& b) { return moreBytes(a.c, b.c); });
  // A dropped entry no longer counts this user among the site's users.
  for (size_t i = limit; i < all.size(); ++i) siteUsers[all[i].id] -= 1;
  all.resize(limit);
  user.assign(all);
}

void keepMostDenied(DeniedSites& denied, size_t limit) {
  std::vector<qint64> counts;
  counts.reserve(denied.size());
  for (const auto& d : denied) counts.push_back(d.second);
  std::nth_element(counts.begin(), counts.begin() + ptrdiff_t(limit), counts.end(),
                   std::greater<>());
  // The cut is the largest count outside the limit, and ties with it go too: 9, 5, 5, 2 with a
  // limit of 2 gives a cut of 5 and keeps only the 9.
  const qint64 cut = counts[limit];
  std::erase_if(denied, [cut](const auto& d) { return d.second <= cut; });
}

}  // namespace qiv::traffic
