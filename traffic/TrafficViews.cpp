/*
 * Turns the counters the stages hold into the report's totals, ranked lists and per-user views.
 * Site and user numbers index the stages' vectors, so names and counts are joined by position. The
 * counters are read without locks, so the counting threads must have finished. The list of denied
 * users is built from the finished user views and so comes after them.
 */
#include "traffic/TrafficViews.h"

#include <algorithm>
#include <future>
#include <string_view>
#include <thread>
#include <vector>

#include "traffic/TrafficStages.h"

namespace qiv::traffic {

namespace {

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Most bytes first, then most requests, then by name: the same order every run.
bool largerSite(const Counts& a, std::string_view hostA, const Counts& b, std::string_view hostB) {
  if (a.bytes() != b.bytes()) return a.bytes() > b.bytes();
  if (a.requests != b.requests) return a.requests > b.requests;
  return hostA < hostB;
}

// The sites with most bytes over all users, and everything outside them.
void addTopSites(const TrafficStages& st, const TrafficLimits& limits, TrafficReport& r) {
  const TotalStage& t = st.totals;
  const std::vector<Site>& all = st.sites.sites.sites;
  // Each half counted only its own users, so a site's users are the sum of both. Each vector grows
  // only as its half meets site numbers, so either may be the shorter.
  std::vector<qint64> siteUsers = st.userSites[0].siteUsers;
  const std::vector<qint64>& more = st.userSites[1].siteUsers;
  if (siteUsers.size() < more.size()) siteUsers.resize(more.size());
  for (size_t i = 0; i < more.size(); ++i) siteUsers[i] += more[i];
  std::vector<quint32> sites(all.size());
  for (quint32 i = 0; i < sites.size(); ++i) sites[i] = i;
  auto order = [&all](quint32 a, quint32 b) {
    return largerSite(all[a].c, all[a].host(), all[b].c, all[b].host());
  };
  // A negative limit counts as 0. Only the top entries are put in order; the rest stay unsorted.
  const size_t top = std::min(sites.size(), size_t(std::max(0, limits.topSites)));
  std::partial_sort(sites.begin(), sites.begin() + ptrdiff_t(top), sites.end(), order);
  const qint64 allBytes = t.total.bytes();
  // Starts from the total of all requests and loses each listed site: with 1000 bytes in all and
  // top sites of 600 and 250, 150 remain.
  r.otherSites = t.total;
  for (size_t i = 0; i < top; ++i) {
    const Site& site = all[sites[i]];
    SiteCounts s{fromUtf8(site.host()), site.c,
                 sites[i] < siteUsers.size() ? siteUsers[sites[i]] : 0, 0};
    s.share = allBytes > 0 ? double(s.c.bytes()) / double(allBytes) : 0;
    r.otherSites.subtract(s.c);
    r.sites.push_back(std::move(s));
  }
}

// Each user's view: a sort of every user's sites, a few users to a thread.
void addUserViews(const TrafficStages& st, const TrafficLimits& limits, TrafficReport& r) {
  const TotalStage& t = st.totals;
  const std::vector<Site>& all = st.sites.sites.sites;
  const size_t userCount = st.sites.users.size();
  // Sized before any thread starts: each then writes only its own range of elements, and none is
  // moved under another thread.
  r.users.resize(userCount);
  auto usersFrom = [&](size_t first, size_t last) {
    for (size_t n = first; n < last; ++n) {
      const LogUser& name = st.sites.users[n];
      const UserTally& u = t.users[n];
      // Even user numbers are in the first stage and odd ones in the second, as TrafficStages
      // splits them.
      const UserSiteStage& stage = st.userSites[n % 2];
      const UserSites& mySites = stage.users[n];
      UserReport& ur = r.users[n];
      ur.nullName = name.nullName;
      ur.name = name.nullName ? kUnknownUser : fromUtf8(name.name);
      ur.traffic = u.c;
      ur.days = u.days.days();
      ur.hours = u.hours;
      ur.siteCount = qint64(mySites.size());
      ur.sitesPruned = stage.pruned[n];
      std::vector<UserSites::Entry> mine = mySites.entries();
      auto byBytes = [&all](const UserSites::Entry& a, const UserSites::Entry& b) {
        return largerSite(a.c, all[a.id].host(), b.c, all[b.id].host());
      };
      const size_t k = std::min(mine.size(), size_t(std::max(0, limits.userTopSites)));
      std::partial_sort(mine.begin(), mine.begin() + ptrdiff_t(k), mine.end(), byBytes);
      for (size_t i = 0; i < k; ++i) {
        // The 1 is this user alone, and the share is of the user's own bytes, not of the whole
        // log's.
        SiteCounts s{fromUtf8(all[mine[i].id].host()), mine[i].c, 1, 0};
        s.share = u.c.bytes() > 0 ? double(s.c.bytes()) / double(u.c.bytes()) : 0;
        ur.topSites.push_back(std::move(s));
      }
    }
  };
  // Under 64 users the calling thread does all the work. hardware_concurrency() may give 0 when
  // the number is unknown, which the clamp turns into 1.
  const size_t parts =
      userCount < 64 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::future<void>> later;
  for (size_t p = 1; p < parts; ++p) {
    // The ranges meet without gap or overlap: 130 users in 4 parts give 0-32, 32-65, 65-97 and
    // 97-130, the end not included.
    later.push_back(std::async(std::launch::async, usersFrom, userCount * p / parts,
                               userCount * (p + 1) / parts));
  }
  usersFrom(0, userCount / parts);
  // get() waits for each part and rethrows what it threw.
  for (auto& f : later) f.get();
}

// The users and the sites of denied requests, most first.
void addDenied(const TotalStage& t, TrafficReport& r) {
  for (const UserReport& ur : r.users) {
    // The name is taken as shown, so a Null user is listed as "unknown".
    if (ur.traffic.denied > 0) r.deniedUsers.push_back({ur.name, ur.traffic.denied});
  }
  for (const auto& [host, n] : t.deniedSites) r.deniedSites.push_back({fromUtf8(host), n});
  auto mostFirst = [](const NamedCount& a, const NamedCount& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  };
  std::sort(r.deniedUsers.begin(), r.deniedUsers.end(), mostFirst);
  std::sort(r.deniedSites.begin(), r.deniedSites.end(), mostFirst);
}

}  // namespace

void fillTrafficViews(const TrafficStages& st, const TrafficLimits& limits, TrafficReport& r) {
  const TotalStage& t = st.totals;
  r.total = t.total;
  r.days = t.days.days();
  r.hours = t.hours;
  r.distinctSites = qint64(st.sites.sites.sites.size());
  r.sitesPruned = st.sites.pruned || t.deniedPruned;
  r.prunedBytesMax = st.sites.prunedBytesMax;
  r.siteUsersApprox = st.userSites[0].siteUsersApprox || st.userSites[1].siteUsersApprox;
  addTopSites(st, limits, r);
  addUserViews(st, limits, r);
  addDenied(t, r);
}

}  // namespace qiv::traffic
