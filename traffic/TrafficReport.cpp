#include "traffic/TrafficReport.h"

#include <sqlite3.h>

#include <QDate>
#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "billing/DateText.h"
#include "billing/FeeFunctions.h"
#include "billing/LogSnapshot.h"
#include "billing/LogValues.h"
#include "billing/SqliteLogSnapshot.h"
#include "mail/BillText.h"
#include "store/Database.h"
#include "store/Settings.h"

namespace qiv::traffic {

namespace {

const QString kUnknown = QStringLiteral("unknown");

struct StrHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

QString fromUtf8(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A quick hash of a name: eight bytes at a time, then a final mix.
quint64 nameHash(std::string_view s) {
  quint64 h = 0x9e3779b97f4a7c15ULL ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    quint64 w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  quint64 w = 0;
  std::memcpy(&w, s.data() + i, s.size() - i);
  h ^= w;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

// A site's name is kept beside its counts when it is short, as most host
// names are: finding a site then touches one place in memory, not two.
class SiteName {
 public:
  explicit SiteName(std::string_view s) : len_(quint32(s.size())) {
    if (s.size() <= sizeof short_) {
      std::memcpy(short_, s.data(), s.size());
    } else {
      long_.assign(s);
    }
  }
  std::string_view view() const {
    return len_ <= sizeof short_ ? std::string_view(short_, len_) : std::string_view(long_);
  }

 private:
  quint32 len_;
  char short_[36];
  std::string long_;
};

struct Site {
  quint64 hash = 0;
  Counts c;
  SiteName name;
  std::string_view host() const { return name.view(); }
};

constexpr quint32 kNone = 0xffffffffu;

// Sites by name, open addressing over their numbers. A slot holds the upper
// half of the name's hash beside the number, so that a probe past another
// site does not have to look at that site.
class SiteTable {
 public:
  std::vector<Site> sites;

  quint32 find(std::string_view host, quint64 h) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    const quint32 tag = quint32(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const quint64 slot = slots_[i];
      if (slot == kEmpty) return kNone;
      const quint32 id = quint32(slot);
      if (quint32(slot >> 32) == tag && sites[id].host() == host) return id;
    }
  }
  // Hints for the memory: the slot of a hash, the site in the first slot
  // whose tag matches (perhaps not the right one), and the site itself.
  void prefetchSlot(quint64 h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
  }
  quint32 peek(quint64 h) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    const quint32 tag = quint32(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const quint64 slot = slots_[i];
      if (slot == kEmpty) return kNone;
      if (quint32(slot >> 32) == tag) return quint32(slot);
    }
  }
  void prefetchSite(quint32 id) const {
    const char* p = reinterpret_cast<const char*>(&sites[id]);
    __builtin_prefetch(p);
    __builtin_prefetch(p + sizeof(Site) - 1);
  }
  quint32 add(std::string_view host, quint64 h) {
    if ((sites.size() + 1) * 2 > slots_.size()) rebuild(std::max<size_t>(1024, slots_.size() * 2));
    sites.push_back(Site{h, {}, SiteName(host)});
    place(quint32(sites.size() - 1));
    return quint32(sites.size() - 1);
  }
  // After sites were taken out of the vector. The number of slots: a power
  // of two.
  void rebuild(size_t count) {
    slots_.assign(std::bit_ceil(std::max<size_t>(count, 16)), kEmpty);
    for (quint32 id = 0; id < sites.size(); ++id) place(id);
  }

 private:
  static constexpr quint64 kEmpty = ~quint64(0);
  void place(quint32 id) {
    const size_t mask = slots_.size() - 1;
    const quint64 h = sites[id].hash;
    size_t i = h & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = (h >> 32) << 32 | id;
  }
  std::vector<quint64> slots_;
};

// One user's sites: their numbers and counts, open addressing in one vector.
class UserSites {
 public:
  struct Entry {
    quint32 id = kNone;
    Counts c;
  };
  size_t size() const { return used_; }
  void prefetch(quint32 id) const {
    if (!table_.empty()) __builtin_prefetch(&table_[mix(id) & (table_.size() - 1)]);
  }
  // The entry of a site, added when new (*added tells).
  Counts& at(quint32 id, bool* added) {
    if ((used_ + 1) * 2 > table_.size()) grow(std::max<size_t>(16, table_.size() * 2));
    const size_t mask = table_.size() - 1;
    size_t i = mix(id) & mask;
    while (table_[i].id != kNone && table_[i].id != id) i = (i + 1) & mask;
    *added = table_[i].id == kNone;
    if (*added) {
      table_[i].id = id;
      ++used_;
    }
    return table_[i].c;
  }
  std::vector<Entry> entries() const {
    std::vector<Entry> out;
    out.reserve(used_);
    for (const Entry& e : table_) {
      if (e.id != kNone) out.push_back(e);
    }
    return out;
  }
  // The table keeps its size: a user's sites are cut back to grow again.
  void assign(const std::vector<Entry>& entries) {
    table_.assign(std::max({size_t(16), std::bit_ceil(entries.size() * 2 + 1), table_.size()}),
                  Entry{});
    used_ = 0;
    bool added = false;
    for (const Entry& e : entries) at(e.id, &added) = e.c;
  }

 private:
  static size_t mix(quint32 id) { return size_t(id) * 0x9e3779b97f4a7c15ULL >> 20; }
  void grow(size_t n) {
    std::vector<Entry> old = std::move(table_);
    table_.assign(n, Entry{});
    used_ = 0;
    bool added = false;
    for (const Entry& e : old) {
      if (e.id != kNone) at(e.id, &added) = e.c;
    }
  }
  std::vector<Entry> table_;
  size_t used_ = 0;
};

// Counts by day; records come in day order, so the day of the record before
// is tried first and a new day is mostly the last one.
class DayTable {
 public:
  Counts& at(int day) {
    if (last_ < days_.size() && days_[last_].day == day) return days_[last_].c;
    auto it = std::lower_bound(days_.begin(), days_.end(), day,
                               [](const DayCounts& d, int v) { return d.day < v; });
    if (it == days_.end() || it->day != day) it = days_.insert(it, DayCounts{day, {}});
    last_ = size_t(it - days_.begin());
    return it->c;
  }
  const std::vector<DayCounts>& days() const { return days_; }

 private:
  std::vector<DayCounts> days_;
  size_t last_ = 0;
};

// A record as a reader hands it on. Its host and user name are bytes of the
// batch's text; the user and site numbers are given by the first stage.
struct Rec {
  qint64 connect = 0;
  qint64 sent = 0;
  qint64 recvd = 0;
  quint64 hostHash = 0;
  quint64 userHash = 0;
  quint32 hostAt = 0;
  quint32 hostLen = 0;
  quint32 userAt = 0;
  quint32 userLen = 0;
  quint32 user = kNone;
  quint32 site = kNone;
  qint32 day = 0;
  quint8 hour = 0;
  bool denied = false;
  bool nullUser = false;
};

// One more request in the counts: a denied one moved no bytes and took no
// time that counts.
inline void addTo(Counts& c, const Rec& x) {
  c.requests += 1;
  if (x.denied) {
    c.denied += 1;
  } else {
    c.recvd += x.recvd;
    c.sent += x.sent;
    c.connectMs += x.connect;
  }
}

// The sites kept were numbered anew before record `before` of a batch:
// map[old number] is the new one, or kNone for a site dropped.
struct Renumbering {
  size_t before = 0;
  std::shared_ptr<const std::vector<quint32>> map;
};

struct Batch {
  // The place of the batch in the log: the part-th of a stretch of rows,
  // the last of its stretch or not.
  qint64 stretch = 0;
  int part = 0;
  bool last = true;
  int owner = 0;  // the reader it goes back to
  std::vector<Rec> recs;
  std::string text;
  std::vector<Renumbering> renumberings;
  std::string_view host(const Rec& x) const {
    return std::string_view(text.data() + x.hostAt, x.hostLen);
  }
  std::string_view user(const Rec& x) const {
    return std::string_view(text.data() + x.userAt, x.userLen);
  }
  void clear() {
    recs.clear();
    text.clear();
    renumberings.clear();
  }
};

class Pipeline;

// A queue of batches between two threads. With `ordered` the batches are
// handed out in the order of the log, whichever reader filled them first.
class Channel {
 public:
  explicit Channel(Pipeline& p, bool ordered = false) : pipeline_(p), ordered_(ordered) {}
  void push(std::unique_ptr<Batch> b);
  // The next batch; nothing at the end or when the report has stopped.
  std::unique_ptr<Batch> pop();
  void close();
  void wake() { cv_.notify_all(); }

 private:
  Pipeline& pipeline_;
  const bool ordered_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Batch>> q_;
  qint64 nextStretch_ = 0;
  int nextPart_ = 0;
  bool closed_ = false;
};

// The threads of one report and what they share: the first error stops
// them all and is thrown once they have ended.
class Pipeline {
 public:
  std::atomic<bool> stopped{false};

  void fail(std::exception_ptr e) {
    {
      const std::lock_guard lock(m_);
      if (!error_) error_ = std::move(e);
    }
    stopped = true;
    for (Channel* c : channels_) c->wake();
  }
  void watch(Channel& c) { channels_.push_back(&c); }
  void rethrow() {
    if (error_) std::rethrow_exception(error_);
  }
  // Runs f in a thread whose error stops the report.
  void start(std::function<void()> f) {
    threads_.emplace_back([this, f = std::move(f)] {
      try {
        f();
      } catch (...) {
        fail(std::current_exception());
      }
    });
  }
  void join() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::mutex m_;
  std::exception_ptr error_;
  std::vector<Channel*> channels_;
  std::vector<std::thread> threads_;
};

void Channel::push(std::unique_ptr<Batch> b) {
  {
    const std::lock_guard lock(m_);
    q_.push_back(std::move(b));
  }
  cv_.notify_all();
}

std::unique_ptr<Batch> Channel::pop() {
  std::unique_lock lock(m_);
  for (;;) {
    if (pipeline_.stopped) return nullptr;
    if (ordered_) {
      const auto it = std::find_if(q_.begin(), q_.end(), [this](const auto& b) {
        return b->stretch == nextStretch_ && b->part == nextPart_;
      });
      if (it != q_.end()) {
        auto b = std::move(*it);
        q_.erase(it);
        if (b->last) {
          ++nextStretch_;
          nextPart_ = 0;
        } else {
          ++nextPart_;
        }
        return b;
      }
    } else if (!q_.empty()) {
      auto b = std::move(q_.front());
      q_.pop_front();
      return b;
    }
    if (closed_) return nullptr;
    cv_.wait(lock);
  }
}

void Channel::close() {
  {
    const std::lock_guard lock(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

struct UserName {
  std::string name;
  bool nullName = false;
};

bool moreBytes(const Counts& a, const Counts& b) {
  if (a.bytes() != b.bytes()) return a.bytes() > b.bytes();
  return a.requests > b.requests;
}

// First stage: numbers the users in the order they appear and finds each
// record's site, adding up the sites' figures; keeps the sites bounded.
class SiteStage {
 public:
  explicit SiteStage(const TrafficLimits& limits) : limits_(limits) {}
  void add(Batch& b);

  SiteTable sites;
  std::vector<UserName> users;
  bool pruned = false;
  qint64 prunedBytesMax = 0;

 private:
  quint32 userOf(const Batch& b, const Rec& x);
  quint32 siteOf(Batch& b, size_t i, std::string_view host, quint64 h);
  void prune(Batch& b, size_t i);

  static constexpr quint64 kEmpty = ~quint64(0);
  const TrafficLimits& limits_;
  std::vector<quint64> userSlots_;
  std::vector<quint64> userHashes_;
  quint32 nullUser_ = kNone;
  quint32 lastUser_ = kNone;
  quint32 lastSite_ = kNone;
};

void SiteStage::add(Batch& b) {
  // Most of the time goes into waiting for memory: a record's site slot and
  // its site are far apart in a large table. They are asked for some
  // records ahead, the slot first, then the site it points to.
  constexpr size_t kAhead = 8;
  const size_t n = b.recs.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + 2 * kAhead < n) sites.prefetchSlot(b.recs[i + 2 * kAhead].hostHash);
    if (i + kAhead < n) {
      const quint32 id = sites.peek(b.recs[i + kAhead].hostHash);
      if (id != kNone) sites.prefetchSite(id);
    }
    Rec& x = b.recs[i];
    x.user = userOf(b, x);
    x.site = siteOf(b, i, b.host(x), x.hostHash);
    addTo(sites.sites[x.site].c, x);
  }
}

// Every user's name (empty for the Null one) and its hash, by number.
quint32 SiteStage::userOf(const Batch& b, const Rec& x) {
  if (x.nullUser) {
    if (nullUser_ == kNone) {
      nullUser_ = quint32(users.size());
      users.push_back(UserName{{}, true});
      userHashes_.push_back(0);
    }
    return nullUser_;
  }
  const std::string_view name = b.user(x);
  // A user's requests come in runs: the user of the record before first.
  if (lastUser_ != kNone && users[lastUser_].name == name) return lastUser_;
  if ((users.size() + 1) * 2 > userSlots_.size()) {
    userSlots_.assign(std::max<size_t>(64, userSlots_.size() * 2), kEmpty);
    const size_t mask = userSlots_.size() - 1;
    for (quint32 u = 0; u < users.size(); ++u) {
      if (u == nullUser_) continue;
      size_t i = userHashes_[u] & mask;
      while (userSlots_[i] != kEmpty) i = (i + 1) & mask;
      userSlots_[i] = (userHashes_[u] >> 32) << 32 | u;
    }
  }
  const size_t mask = userSlots_.size() - 1;
  const auto tag = quint32(x.userHash >> 32);
  size_t i = x.userHash & mask;
  for (; userSlots_[i] != kEmpty; i = (i + 1) & mask) {
    const auto u = quint32(userSlots_[i]);
    if (quint32(userSlots_[i] >> 32) == tag && users[u].name == name) return lastUser_ = u;
  }
  lastUser_ = quint32(users.size());
  users.push_back(UserName{std::string(name), false});
  userHashes_.push_back(x.userHash);
  userSlots_[i] = quint64(tag) << 32 | lastUser_;
  return lastUser_;
}

quint32 SiteStage::siteOf(Batch& b, size_t i, std::string_view host, quint64 h) {
  if (lastSite_ != kNone && sites.sites[lastSite_].hash == h &&
      sites.sites[lastSite_].host() == host)
    return lastSite_;
  quint32 id = sites.find(host, h);
  if (id == kNone) {
    if (sites.sites.size() >= 2 * limits_.sites) prune(b, i);
    id = sites.add(host, h);
  }
  lastSite_ = id;
  return id;
}

// Keeps the largest sites when there are twice as many as the limit: the
// memory stays bounded, and a site dropped had fewer bytes than every one
// kept, so a top list is exact unless the sites near its bottom were as
// small as those dropped (prunedBytesMax says how small). The stage after
// renumbers its users' sites at the same record.
void SiteStage::prune(Batch& b, size_t i) {
  std::vector<quint32> order(sites.sites.size());
  for (quint32 k = 0; k < order.size(); ++k) order[k] = k;
  std::nth_element(
      order.begin(), order.begin() + ptrdiff_t(limits_.sites), order.end(),
      [this](quint32 x, quint32 y) { return moreBytes(sites.sites[x].c, sites.sites[y].c); });
  auto renumber = std::make_shared<std::vector<quint32>>(sites.sites.size(), kNone);
  std::sort(order.begin(), order.begin() + ptrdiff_t(limits_.sites));
  std::vector<Site> kept;
  kept.reserve(limits_.sites);
  for (size_t k = 0; k < order.size(); ++k) {
    Site& s = sites.sites[order[k]];
    if (k < limits_.sites) {
      (*renumber)[order[k]] = quint32(kept.size());
      kept.push_back(std::move(s));
    } else {
      prunedBytesMax = std::max(prunedBytesMax, s.c.bytes());
    }
  }
  sites.sites = std::move(kept);
  sites.rebuild(sites.sites.size() * 4);  // room to grow to the limit again
  b.renumberings.push_back(Renumbering{i, std::move(renumber)});
  lastSite_ = kNone;
  pruned = true;
}

// Second stage: every user's sites, bounded per user, and the number of
// users of each site. It is shared by two threads, each with the users
// whose number leaves `part` divided by `parts`; their site users add up.
class UserSiteStage {
 public:
  UserSiteStage(const TrafficLimits& limits, quint32 part, quint32 parts)
      : limits_(limits), part_(part), parts_(parts) {}
  void add(const Batch& b);

  std::vector<UserSites> users;
  std::vector<bool> pruned;
  std::vector<qint64> siteUsers;
  bool siteUsersApprox = false;

 private:
  void renumber(const std::vector<quint32>& map);
  void prune(quint32 user);

  const TrafficLimits& limits_;
  const quint32 part_;
  const quint32 parts_;
};

void UserSiteStage::add(const Batch& b) {
  constexpr size_t kAhead = 8;
  size_t next = 0;
  const size_t n = b.recs.size();
  for (size_t i = 0; i < n; ++i) {
    while (next < b.renumberings.size() && b.renumberings[next].before == i) {
      renumber(*b.renumberings[next++].map);
    }
    if (i + kAhead < n) {
      const Rec& a = b.recs[i + kAhead];
      if (a.user < users.size()) users[a.user].prefetch(a.site);
    }
    const Rec& x = b.recs[i];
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
      if (users[x.user].size() >= 2 * limits_.userSites) prune(x.user);
    }
  }
}

void UserSiteStage::renumber(const std::vector<quint32>& map) {
  std::vector<qint64> kept;
  for (quint32 old = 0; old < map.size(); ++old) {
    if (map[old] == kNone) continue;
    if (kept.size() <= map[old]) kept.resize(map[old] + 1);
    if (old < siteUsers.size()) kept[map[old]] = siteUsers[old];
  }
  siteUsers = std::move(kept);
  for (UserSites& u : users) {
    std::vector<UserSites::Entry> entries = u.entries();
    std::erase_if(entries, [&](UserSites::Entry& e) {
      e.id = map[e.id];
      return e.id == kNone;
    });
    u.assign(entries);
  }
}

void UserSiteStage::prune(quint32 user) {
  std::vector<UserSites::Entry> all = users[user].entries();
  std::nth_element(
      all.begin(), all.begin() + ptrdiff_t(limits_.userSites), all.end(),
      [](const UserSites::Entry& a, const UserSites::Entry& b) { return moreBytes(a.c, b.c); });
  // The sites dropped no longer count the user; should the user come back
  // to one, it counts them again.
  for (size_t i = limits_.userSites; i < all.size(); ++i) siteUsers[all[i].id] -= 1;
  all.resize(limits_.userSites);
  users[user].assign(all);
  pruned[user] = true;
  siteUsersApprox = true;
}

struct UserTotals {
  Counts c;
  DayTable days;
  std::array<Counts, 24> hours{};
};

// Third stage: the totals, days and hours, overall and per user, and the
// denied requests per site.
class TotalStage {
 public:
  explicit TotalStage(const TrafficLimits& limits) : limits_(limits) {}
  void add(const Batch& b);

  Counts total;
  DayTable days;
  std::array<Counts, 24> hours{};
  std::vector<UserTotals> users;
  std::unordered_map<std::string, qint64, StrHash, std::equal_to<>> deniedSites;
  bool deniedPruned = false;

 private:
  const TrafficLimits& limits_;
};

void TotalStage::add(const Batch& b) {
  for (const Rec& x : b.recs) {
    Counts c;
    c.requests = 1;
    if (x.denied) {
      c.denied = 1;
    } else {
      c.recvd = x.recvd;
      c.sent = x.sent;
      c.connectMs = x.connect;
    }
    total.add(c);
    days.at(x.day).add(c);
    hours[x.hour].add(c);
    if (x.user >= users.size()) users.resize(x.user + 1);
    UserTotals& u = users[x.user];
    u.c.add(c);
    u.days.at(x.day).add(c);
    u.hours[x.hour].add(c);
    if (!x.denied) continue;
    const std::string_view host = b.host(x);
    auto it = deniedSites.find(host);
    if (it == deniedSites.end()) {
      if (deniedSites.size() >= 2 * limits_.deniedSites) {
        // As for the sites: the most denied are kept.
        std::vector<qint64> counts;
        counts.reserve(deniedSites.size());
        for (const auto& d : deniedSites) counts.push_back(d.second);
        std::nth_element(counts.begin(), counts.begin() + ptrdiff_t(limits_.deniedSites),
                         counts.end(), std::greater<>());
        const qint64 cut = counts[limits_.deniedSites];
        std::erase_if(deniedSites, [cut](const auto& d) { return d.second <= cut; });
        deniedPruned = true;
      }
      it = deniedSites.emplace(std::string(host), 0).first;
    }
    ++it->second;
  }
}

// Fills batches for the stages: one reader per connection, each with a few
// batches of its own that come back to it when the last stage is done.
class Reader {
 public:
  Reader(Pipeline& p, Channel& out, int number) : out_(out), pool_(p), number_(number) {
    p.watch(pool_);
    for (int i = 0; i < 8; ++i) pool_.push(std::make_unique<Batch>());
  }
  Channel& pool() { return pool_; }

  // A batch to fill as the given part of a stretch; false when the report
  // has stopped.
  bool begin(qint64 stretch, int part) {
    batch_ = pool_.pop();
    if (!batch_) return false;
    batch_->stretch = stretch;
    batch_->part = part;
    batch_->owner = number_;
    return true;
  }
  void add(int day, int secs, std::string_view user, bool nullUser, std::string_view host,
           bool denied, qint64 connect, qint64 sent, qint64 recvd) {
    Rec x;
    x.denied = denied;
    if (!denied) {
      x.connect = connect;
      x.sent = sent;
      x.recvd = recvd;
    }
    x.day = day;
    x.hour = quint8(std::clamp(secs / 3600, 0, 23));
    x.nullUser = nullUser;
    x.hostHash = nameHash(host);
    x.hostAt = quint32(batch_->text.size());
    x.hostLen = quint32(host.size());
    batch_->text.append(host);
    if (!nullUser) {
      x.userHash = nameHash(user);
      x.userAt = quint32(batch_->text.size());
      x.userLen = quint32(user.size());
      batch_->text.append(user);
    }
    batch_->recs.push_back(x);
  }
  bool full() const { return batch_->recs.size() >= kRecords; }
  void end(bool last) {
    batch_->last = last;
    out_.push(std::move(batch_));
  }

 private:
  static constexpr size_t kRecords = 4096;

  Channel& out_;
  Channel pool_;
  int number_;
  std::unique_ptr<Batch> batch_;
};

// The stages, each in a thread of its own, behind the readers; the batches
// go back to their readers after the last.
class Stages {
 public:
  Stages(Pipeline& p, const TrafficLimits& limits)
      : pipeline_(p),
        sites(limits),
        userSites{UserSiteStage(limits, 0, 2), UserSiteStage(limits, 1, 2)},
        totals(limits),
        toSites_(p, true),
        toUserSites_(p),
        toOtherUserSites_(p),
        toTotals_(p) {
    p.watch(toSites_);
    p.watch(toUserSites_);
    p.watch(toOtherUserSites_);
    p.watch(toTotals_);
  }
  Channel& input() { return toSites_; }
  void start(std::vector<Reader*> readers) {
    readers_ = std::move(readers);
    pipeline_.start([this] {
      while (auto b = toSites_.pop()) {
        sites.add(*b);
        toUserSites_.push(std::move(b));
      }
      toUserSites_.close();
    });
    pipeline_.start([this] {
      while (auto b = toUserSites_.pop()) {
        userSites[0].add(*b);
        toOtherUserSites_.push(std::move(b));
      }
      toOtherUserSites_.close();
    });
    pipeline_.start([this] {
      while (auto b = toOtherUserSites_.pop()) {
        userSites[1].add(*b);
        toTotals_.push(std::move(b));
      }
      toTotals_.close();
    });
    pipeline_.start([this] {
      while (auto b = toTotals_.pop()) {
        totals.add(*b);
        Reader* owner = readers_[size_t(b->owner)];
        b->clear();
        owner->pool().push(std::move(b));
      }
    });
  }
  // The readers are done.
  void close() { toSites_.close(); }

  Pipeline& pipeline_;
  SiteStage sites;
  std::array<UserSiteStage, 2> userSites;
  TotalStage totals;

 private:
  Channel toSites_;
  Channel toUserSites_;
  Channel toOtherUserSites_;
  Channel toTotals_;
  std::vector<Reader*> readers_;
};

void finish(const Stages& st, const TrafficLimits& limits, TrafficReport& r) {
  const TotalStage& t = st.totals;
  r.total = t.total;
  r.days = t.days.days();
  r.hours = t.hours;
  r.distinctSites = qint64(st.sites.sites.sites.size());
  r.sitesPruned = st.sites.pruned || t.deniedPruned;
  r.prunedBytesMax = st.sites.prunedBytesMax;
  r.siteUsersApprox = st.userSites[0].siteUsersApprox || st.userSites[1].siteUsersApprox;

  const std::vector<Site>& all = st.sites.sites.sites;
  std::vector<qint64> siteUsers = st.userSites[0].siteUsers;
  const std::vector<qint64>& more = st.userSites[1].siteUsers;
  if (siteUsers.size() < more.size()) siteUsers.resize(more.size());
  for (size_t i = 0; i < more.size(); ++i) siteUsers[i] += more[i];
  std::vector<quint32> sites(all.size());
  for (quint32 i = 0; i < sites.size(); ++i) sites[i] = i;
  // Most bytes first, then most requests, then by name: the same order every run.
  auto order = [&all](quint32 a, quint32 b) {
    if (all[a].c.bytes() != all[b].c.bytes()) return all[a].c.bytes() > all[b].c.bytes();
    if (all[a].c.requests != all[b].c.requests) return all[a].c.requests > all[b].c.requests;
    return all[a].host() < all[b].host();
  };
  const size_t top = std::min(sites.size(), size_t(std::max(0, limits.topSites)));
  std::partial_sort(sites.begin(), sites.begin() + ptrdiff_t(top), sites.end(), order);
  const qint64 allBytes = t.total.bytes();
  r.otherSites = t.total;
  for (size_t i = 0; i < top; ++i) {
    const Site& site = all[sites[i]];
    SiteCounts s{fromUtf8(site.host()), site.c,
                 sites[i] < siteUsers.size() ? siteUsers[sites[i]] : 0, 0};
    s.share = allBytes > 0 ? double(s.c.bytes()) / double(allBytes) : 0;
    r.otherSites.requests -= s.c.requests;
    r.otherSites.denied -= s.c.denied;
    r.otherSites.recvd -= s.c.recvd;
    r.otherSites.sent -= s.c.sent;
    r.otherSites.connectMs -= s.c.connectMs;
    r.sites.push_back(std::move(s));
  }

  // Each user's top sites: a sort of every user's sites, a few users to a
  // thread.
  const size_t userCount = st.sites.users.size();
  r.users.resize(userCount);
  auto usersFrom = [&](size_t first, size_t last) {
    for (size_t n = first; n < last; ++n) {
      const UserName& name = st.sites.users[n];
      const UserTotals& u = t.users[n];
      const UserSiteStage& stage = st.userSites[n % 2];
      const UserSites& mySites = stage.users[n];
      UserReport& ur = r.users[n];
      ur.nullName = name.nullName;
      ur.name = name.nullName ? kUnknown : fromUtf8(name.name);
      ur.traffic = u.c;
      ur.days = u.days.days();
      ur.hours = u.hours;
      ur.siteCount = qint64(mySites.size());
      ur.sitesPruned = stage.pruned[n];
      std::vector<UserSites::Entry> mine = mySites.entries();
      auto byBytes = [&all](const UserSites::Entry& a, const UserSites::Entry& b) {
        if (a.c.bytes() != b.c.bytes()) return a.c.bytes() > b.c.bytes();
        if (a.c.requests != b.c.requests) return a.c.requests > b.c.requests;
        return all[a.id].host() < all[b.id].host();
      };
      const size_t k = std::min(mine.size(), size_t(std::max(0, limits.userTopSites)));
      std::partial_sort(mine.begin(), mine.begin() + ptrdiff_t(k), mine.end(), byBytes);
      for (size_t i = 0; i < k; ++i) {
        SiteCounts s{fromUtf8(all[mine[i].id].host()), mine[i].c, 1, 0};
        s.share = u.c.bytes() > 0 ? double(s.c.bytes()) / double(u.c.bytes()) : 0;
        ur.topSites.push_back(std::move(s));
      }
    }
  };
  const size_t parts =
      userCount < 64 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::future<void>> later;
  for (size_t p = 1; p < parts; ++p) {
    later.push_back(std::async(std::launch::async, usersFrom, userCount * p / parts,
                               userCount * (p + 1) / parts));
  }
  usersFrom(0, userCount / parts);
  for (auto& f : later) f.get();
  for (const UserReport& ur : r.users) {
    if (ur.traffic.denied > 0) r.deniedUsers.push_back({ur.name, ur.traffic.denied});
  }

  for (const auto& [host, n] : t.deniedSites) r.deniedSites.push_back({fromUtf8(host), n});
  auto mostFirst = [](const NamedCount& a, const NamedCount& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  };
  std::sort(r.deniedUsers.begin(), r.deniedUsers.end(), mostFirst);
  std::sort(r.deniedSites.begin(), r.deniedSites.end(), mostFirst);
}

// The bill's figures: output's rows, the Null names of a run added up into one.
void addBill(Database& db, TrafficReport& r) {
  Statement st = db.prepare(QStringLiteral(
      "SELECT Name, GroupName, TotalSent, TotalRecvd, TotalConnect, TotalFee FROM output "
      "ORDER BY No"));
  while (st.step()) {
    const bool nullName = st.isNull(0);
    const QString name = nullName ? kUnknown : st.text(0);
    UserReport* u = nullptr;
    for (UserReport& x : r.users) {
      if (x.nullName == nullName && (nullName || x.name == name)) {
        u = &x;
        break;
      }
    }
    if (!u) {
      // Billed but no longer in the log (purged since): the bill still shows it.
      r.users.push_back(UserReport{});
      u = &r.users.back();
      u->name = name;
      u->nullName = nullName;
    }
    u->billed = true;
    if (!st.isNull(1) && u->group.isEmpty()) u->group = st.text(1);
    u->billSent += st.int64(2);
    u->billRecvd += st.int64(3);
    u->billConnectMs += st.int64(4);
    u->fee += st.real(5);
    r.billSent += st.int64(2);
    r.billRecvd += st.int64(3);
    r.billConnectMs += st.int64(4);
    r.fee += st.real(5);
    r.billFee += roundFee(st.real(5));
  }
}

// Users not on the bill get their group as the bill would: the first row of
// groups for the name without its surrounding blanks.
void addGroups(Database& db, TrafficReport& r) {
  std::unordered_map<QString, QString> first;
  Statement gr = db.prepare(QStringLiteral("SELECT name, \"group\" FROM groups ORDER BY rowid"));
  while (gr.step()) {
    if (gr.isNull(0)) continue;
    first.try_emplace(gr.text(0), gr.isNull(1) ? QString() : gr.text(1));
  }
  for (UserReport& u : r.users) {
    if (u.nullName || !u.group.isEmpty()) continue;
    QString trimmed = u.name;
    while (trimmed.startsWith(' ')) trimmed.remove(0, 1);
    while (trimmed.endsWith(' ')) trimmed.chop(1);
    const auto it = first.find(trimmed);
    if (it != first.end()) u.group = it->second;
  }
}

// A file from before the log columns, opened read-only, is not upgraded:
// its rows are read as the upgrade would leave them, with no host.
bool samePeriod(const PeriodTexts& a, const PeriodTexts& b) {
  const PeriodKeys ka = periodKeys(a);
  const PeriodKeys kb = periodKeys(b);
  return ka.start == kb.start && ka.end == kb.end;
}

bool complete(const PeriodTexts& t) {
  for (int f = 0; f < PeriodTexts::FieldCount; ++f) {
    if (!recognizeDate(t[f])) return false;
  }
  return true;
}

std::string_view view(const RawValue& v) {
  return v.type == RawValue::Type::Text ? std::string_view(v.text, size_t(v.size))
                                        : std::string_view();
}

// Reads the records of one piece into its connection's reader, judged as
// the bill judges them: the period holds a record by the moment the request
// ended, strictly inside, and a served request whose values cannot be read
// is counted as such.
void readPiece(LogSource& source, const PeriodKeys& keys, qint64 piece, Reader& reader,
               qint64* skipped) {
  int part = 0;
  if (!reader.begin(piece, part)) return;
  LogRecord rec;
  DateReader dates;
  while (source.next(rec)) {
    double date = 0;
    double time = 0;
    qint64 tod = 0;
    if (!dates.read(rec.date, &date) || !logTime(rec.time.text, rec.time.size, &time, &tod)) {
      ++*skipped;
      continue;
    }
    if (!(keys.start < periodKey(date, time) && periodKey(date, time) < keys.end)) continue;
    const auto connect = connectMs(rec.connect);
    const auto sent = byteCount(rec.sent);
    const auto recvd = byteCount(rec.recvd);
    if (!rec.denied && (!connect || !sent || !recvd)) {
      ++*skipped;
      continue;
    }
    std::string_view host = view(rec.host);
    if (host.empty()) host = "unknown";
    if (reader.full()) {
      reader.end(false);
      if (!reader.begin(piece, ++part)) return;
    }
    reader.add(int(std::floor(date)), int(tod / 1000), view(rec.user), rec.user.isNull(), host,
               rec.denied, connect.value_or(0), sent.value_or(0), recvd.value_or(0));
  }
  reader.end(true);
}

// The log read through the plan of the bill, on the reader's connections,
// into the stages: each connection's reader fills batches of its pieces,
// which the stages take in table order.
void readLog(LogSnapshot& log, const PeriodKeys& keys, int connections, Pipeline& pipeline,
             Stages& stages, TrafficReport& r) {
  log.open(keys, LogSnapshot::Rows::All, connections);
  const int n = log.connections();
  std::vector<std::unique_ptr<Reader>> readers;
  std::vector<Reader*> all;
  for (int c = 0; c < n; ++c) {
    readers.push_back(std::make_unique<Reader>(pipeline, stages.input(), c));
    all.push_back(readers.back().get());
  }
  std::vector<qint64> skipped(size_t(n), 0);
  stages.start(all);
  try {
    runPieces(log, [&](int p, int c) {
      const std::unique_ptr<LogSource> source = log.piece(c, p);
      readPiece(*source, keys, p, *readers[size_t(c)], &skipped[size_t(c)]);
      if (pipeline.stopped) pipeline.rethrow();
    });
  } catch (...) {
    pipeline.fail(std::current_exception());
  }
  log.close();
  stages.close();
  pipeline.join();
  pipeline.rethrow();
  for (const qint64 k : skipped) r.skipped += k;
}

}  // namespace

QString dayText(int day) { return QDate(1899, 12, 30).addDays(day).toString(Qt::ISODate); }

const UserReport* TrafficReport::user(const QString& name) const {
  for (const UserReport& u : users) {
    if (!u.nullName && u.name == name) return &u;
  }
  return nullptr;
}

namespace {

// One try of the report's counting over the log on that many connections.
void countLog(LogSnapshot& log, int connections, const TrafficLimits& limits, TrafficReport& r,
              std::unique_ptr<Stages>& kept) {
  // Reading the log (SQLite's work and the parsing of its texts) and adding
  // it up run side by side: a reader on each connection fills batches of
  // records; the sites, the users' sites and the totals are added up in
  // three threads after them, each seeing the records in the order of the
  // log, so the figures are those of one pass in turn.
  Pipeline pipeline;
  auto stages = std::make_unique<Stages>(pipeline, limits);
  r.skipped = 0;
  readLog(log, r.keys, connections, pipeline, *stages, r);
  finish(*stages, limits, r);
  kept = std::move(stages);
}

}  // namespace

TrafficReport buildTrafficReport(Database& db, const PeriodTexts& period, bool billed,
                                 const TrafficLimits& limits, LogSnapshot* other) {
  TrafficReport r;
  r.period = period;
  r.keys = periodKeys(period);
  r.billedPeriod = billed;

  SqliteLogSnapshot own(db);
  LogSnapshot& log = other ? *other : own;
  const int connections = limits.readers > 0 ? limits.readers : defaultConnections();
  std::unique_ptr<Stages> stages;
  // As for the bill: when a piece fails, the log is read again in turn, so
  // that the report fails (or not) as it does on one connection.
  try {
    countLog(log, connections, limits, r, stages);
  } catch (...) {
    log.close();
    if (connections <= 1) throw;
    TrafficReport again;
    again.period = r.period;
    again.keys = r.keys;
    again.billedPeriod = r.billedPeriod;
    r = std::move(again);
    countLog(log, 1, limits, r, stages);
  }

  if (billed) addBill(db, r);
  addGroups(db, r);
  std::stable_sort(r.users.begin(), r.users.end(), [](const UserReport& a, const UserReport& b) {
    const qint64 ab = a.billed ? a.billRecvd + a.billSent : a.traffic.bytes();
    const qint64 bb = b.billed ? b.billRecvd + b.billSent : b.traffic.bytes();
    if (ab != bb) return ab > bb;
    if (a.traffic.requests != b.traffic.requests) return a.traffic.requests > b.traffic.requests;
    return a.name < b.name;
  });
  r.title =
      ReadSetting(QStringLiteral("qiv"), QStringLiteral("system"), QStringLiteral("T1"), QString());
  return r;
}

std::optional<TrafficReport> loadTrafficReport(Database& db,
                                               const std::optional<PeriodTexts>& given,
                                               const TrafficLimits& limits, LogSnapshot* log) {
  const PeriodTexts saved = loadPeriod();
  const bool haveSaved = complete(saved);
  if (!given && !haveSaved) return std::nullopt;
  const PeriodTexts period = given ? *given : saved;
  const bool billed = haveSaved && samePeriod(period, saved);
  TrafficReport r = buildTrafficReport(db, period, billed, limits, log);
  if (billed && !log) r.zones = chargeByZone(db, r.keys);
  return r;
}

}  // namespace qiv::traffic
