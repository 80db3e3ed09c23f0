#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "traffic/SiteTable.h"
#include "traffic/TrafficReport.h"
#include "traffic/UserSites.h"

namespace qiv::traffic {

// How the distinct sites are kept bounded while the log streams past: when
// a table holds twice its limit, only the largest are kept. A site dropped
// had fewer bytes than every one kept, so a top list is exact unless the
// sites near its bottom were as small as those dropped.

// More bytes, or as many and more requests.
bool moreBytes(const Counts& a, const Counts& b);

// Keeps the `limit` sites with most bytes, in the order they had, and makes
// room for the table to grow to the limit again. *prunedBytesMax becomes at
// least the bytes of every site dropped. The answer: map[old number] is the
// new one, or kNoNumber for a site dropped.
std::shared_ptr<const std::vector<quint32>> keepLargestSites(SiteTable& sites, size_t limit,
                                                             qint64* prunedBytesMax);

// The users' sites and the number of users of each site after the sites
// were numbered anew by `map`.
void renumberUserSites(const std::vector<quint32>& map, std::vector<UserSites>& users,
                       std::vector<qint64>& siteUsers);

// Keeps the user's `limit` sites with most bytes. The sites dropped no
// longer count the user; should the user come back to one, it counts them
// again.
void keepLargestUserSites(UserSites& user, size_t limit, std::vector<qint64>& siteUsers);

struct StrHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The denied requests by site.
using DeniedSites = std::unordered_map<std::string, qint64, StrHash, std::equal_to<>>;

// Keeps the most denied sites, `limit` at the most: those denied more often
// than the next one after the first `limit`.
void keepMostDenied(DeniedSites& denied, size_t limit);

}  // namespace qiv::traffic
