#include "traffic/TrafficReport.h"

#include <sqlite3.h>

#include <QDate>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "billing/DateText.h"
#include "billing/FeeFunctions.h"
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

// A whole number of a log column: "-" is 0, as in the bill.
std::optional<qint64> wholeValue(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return sqlite3_value_int64(v);
    case SQLITE_FLOAT: {
      const double d = sqlite3_value_double(v);
      if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e18) return std::nullopt;
      return qint64(d);
    }
    case SQLITE_TEXT:
      return ByteValue(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                       sqlite3_value_bytes(v));
    default:
      return std::nullopt;
  }
}

// The connection time: a number not below 0, made whole to the nearest (as
// the bill reads it; "-" is no number here).
std::optional<qint64> connectValue(sqlite3_value* value) {
  constexpr double kMax = 36'500.0 * 86'400'000.0;
  double v = 0;
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      v = double(sqlite3_value_int64(value));
      break;
    case SQLITE_FLOAT:
      v = sqlite3_value_double(value);
      break;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
      int n = sqlite3_value_bytes(value);
      if (n == 1 && p[0] == '-') return std::nullopt;
      if (const auto whole = ByteValue(p, n)) {
        v = double(*whole);
        break;
      }
      while (n > 0 && (*p == ' ' || *p == '\t')) ++p, --n;
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
      const auto [end, ec] = std::from_chars(p, p + n, v);
      if (ec != std::errc() || end != p + n) return std::nullopt;
      break;
    }
    default:
      return std::nullopt;
  }
  if (!std::isfinite(v) || v < 0 || v > kMax) return std::nullopt;
  return qint64(std::nearbyint(v));
}

std::string_view textView(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, size_t(sqlite3_value_bytes(v))) : std::string_view();
}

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
  qint64 users = 0;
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
    sites.push_back(Site{h, {}, 0, SiteName(host)});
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
  void assign(const std::vector<Entry>& entries) {
    table_.clear();
    used_ = 0;
    grow(std::max<size_t>(16, std::bit_ceil(entries.size() * 2 + 1)));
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

// A record as the reader hands it to the adder: its host's bytes are in the
// batch, its user a number the reader gave the name.
struct Rec {
  qint64 connect = 0;
  qint64 sent = 0;
  qint64 recvd = 0;
  quint64 hash = 0;  // of the host
  quint32 hostAt = 0;
  quint32 hostLen = 0;
  quint32 user = 0;
  qint32 day = 0;
  quint8 hour = 0;
  bool denied = false;
};

struct Batch {
  std::vector<Rec> recs;
  std::string hosts;
  // The users first seen in this batch, in the order of their numbers.
  std::vector<std::pair<std::string, bool>> newUsers;
  void clear() {
    recs.clear();
    hosts.clear();
    newUsers.clear();
  }
};

// The batches between the reader and the adder: a few in flight, used again,
// so that the memory stays the same however long the log is.
class BatchQueue {
 public:
  explicit BatchQueue(int inFlight) {
    for (int i = 0; i < inFlight; ++i) free_.push_back(std::make_unique<Batch>());
  }
  // An empty batch for the reader; nothing when the adder has stopped.
  std::unique_ptr<Batch> empty() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return !free_.empty() || failed_; });
    if (failed_) return nullptr;
    auto b = std::move(free_.front());
    free_.pop_front();
    return b;
  }
  void push(std::unique_ptr<Batch> b) {
    {
      const std::lock_guard lock(m_);
      full_.push_back(std::move(b));
    }
    cv_.notify_all();
  }
  // The reader has no more.
  void close() {
    {
      const std::lock_guard lock(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // The next full batch for the adder; nothing after the last.
  std::unique_ptr<Batch> next() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return !full_.empty() || closed_; });
    if (full_.empty()) return nullptr;
    auto b = std::move(full_.front());
    full_.pop_front();
    return b;
  }
  void recycle(std::unique_ptr<Batch> b) {
    b->clear();
    {
      const std::lock_guard lock(m_);
      free_.push_back(std::move(b));
    }
    cv_.notify_all();
  }
  // The adder stopped on an error: the reader gets no more batches.
  void fail() {
    {
      const std::lock_guard lock(m_);
      failed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Batch>> full_;
  std::deque<std::unique_ptr<Batch>> free_;
  bool closed_ = false;
  bool failed_ = false;
};

// The reader's side: numbers the users in the order they first appear,
// hashes the hosts and fills the batches.
class Reader {
 public:
  explicit Reader(BatchQueue& queue) : queue_(queue) {}

  // False when the adder has stopped: the rest may be left unread.
  bool add(int day, int secs, std::string_view user, bool nullUser, std::string_view host,
           bool denied, qint64 connect, qint64 sent, qint64 recvd) {
    if (!batch_) {
      if (stopped_) return false;
      batch_ = queue_.empty();
      if (!batch_) {
        stopped_ = true;
        return false;
      }
    }
    Rec x;
    x.denied = denied;
    if (!denied) {
      x.connect = connect;
      x.sent = sent;
      x.recvd = recvd;
    }
    x.day = day;
    x.hour = quint8(std::clamp(secs / 3600, 0, 23));
    x.user = userNumber(user, nullUser);
    x.hash = nameHash(host);
    x.hostAt = quint32(batch_->hosts.size());
    x.hostLen = quint32(host.size());
    batch_->hosts.append(host);
    batch_->recs.push_back(x);
    if (batch_->recs.size() >= kRecords || batch_->hosts.size() >= kHostBytes) flush();
    return true;
  }
  void flush() {
    if (batch_ && !batch_->recs.empty()) queue_.push(std::move(batch_));
  }

 private:
  static constexpr size_t kRecords = 4096;
  static constexpr size_t kHostBytes = 1 << 20;
  static constexpr quint64 kEmpty = ~quint64(0);

  // Every user's name (empty for the Null one) and its hash, by number.
  quint32 userNumber(std::string_view name, bool nullName) {
    if (nullName) {
      if (nullUser_ == kNone) nullUser_ = newUser(name, true, 0);
      return nullUser_;
    }
    // A user's requests come in runs: the user of the record before first.
    if (last_ != kNone && names_[last_] == name) return last_;
    const quint64 h = nameHash(name);
    if ((names_.size() + 1) * 2 > slots_.size()) rehash();
    const size_t mask = slots_.size() - 1;
    const quint32 tag = quint32(h >> 32);
    size_t i = h & mask;
    for (; slots_[i] != kEmpty; i = (i + 1) & mask) {
      const auto n = quint32(slots_[i]);
      if (quint32(slots_[i] >> 32) == tag && names_[n] == name) return last_ = n;
    }
    last_ = newUser(name, false, h);
    slots_[i] = quint64(tag) << 32 | last_;
    return last_;
  }
  quint32 newUser(std::string_view name, bool nullName, quint64 h) {
    const auto n = quint32(names_.size());
    batch_->newUsers.emplace_back(std::string(name), nullName);
    names_.emplace_back(nullName ? std::string_view() : name);
    hashes_.push_back(h);
    return n;
  }
  void rehash() {
    slots_.assign(std::max<size_t>(64, slots_.size() * 2), kEmpty);
    const size_t mask = slots_.size() - 1;
    for (quint32 n = 0; n < names_.size(); ++n) {
      if (n == nullUser_) continue;
      const quint64 h = hashes_[n];
      size_t i = h & mask;
      while (slots_[i] != kEmpty) i = (i + 1) & mask;
      slots_[i] = (h >> 32) << 32 | n;
    }
  }

  BatchQueue& queue_;
  std::unique_ptr<Batch> batch_;
  bool stopped_ = false;
  std::vector<std::string> names_;
  std::vector<quint64> hashes_;
  std::vector<quint64> slots_;
  quint32 nullUser_ = kNone;
  quint32 last_ = kNone;
};

struct UserAcc {
  std::string name;
  bool nullName = false;
  Counts c;
  UserSites sites;
  bool sitesPruned = false;
  DayTable days;
  std::array<Counts, 24> hours{};
};

bool moreBytes(const Counts& a, const Counts& b) {
  if (a.bytes() != b.bytes()) return a.bytes() > b.bytes();
  return a.requests > b.requests;
}

// The adder: takes the batches in the order they were read and adds every
// record up, per user, site, day and hour.
class Scanner {
 public:
  explicit Scanner(const TrafficLimits& limits) : limits_(limits) {}

  void add(const Batch& b);
  void finish(TrafficReport& r);

 private:
  void record(const Rec& x, std::string_view host);
  quint32 siteOf(std::string_view host, quint64 h);
  void pruneSites();
  void pruneUserSites(UserAcc& u);

  const TrafficLimits& limits_;
  Counts total_;
  SiteTable sites_;
  std::unordered_map<std::string, qint64, StrHash, std::equal_to<>> deniedSites_;
  std::vector<std::unique_ptr<UserAcc>> users_;  // by the reader's numbers
  quint32 lastSite_ = kNone;
  DayTable days_;
  std::array<Counts, 24> hours_{};
  bool sitesPruned_ = false;
  qint64 prunedBytesMax_ = 0;
  bool siteUsersApprox_ = false;
};

void Scanner::add(const Batch& b) {
  for (const auto& [name, nullName] : b.newUsers) {
    users_.push_back(std::make_unique<UserAcc>());
    users_.back()->name = name;
    users_.back()->nullName = nullName;
  }
  // Most of the time goes into waiting for memory: a record's site slot, its
  // site and the user's entry for it are far apart in large tables. They are
  // asked for some records ahead, the slot first, then what it points to.
  constexpr size_t kAhead = 8;
  const size_t n = b.recs.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + 2 * kAhead < n) sites_.prefetchSlot(b.recs[i + 2 * kAhead].hash);
    if (i + kAhead < n) {
      const Rec& a = b.recs[i + kAhead];
      const quint32 id = sites_.peek(a.hash);
      if (id != kNone) {
        sites_.prefetchSite(id);
        users_[a.user]->sites.prefetch(id);
      }
    }
    const Rec& x = b.recs[i];
    record(x, std::string_view(b.hosts.data() + x.hostAt, x.hostLen));
  }
}

quint32 Scanner::siteOf(std::string_view host, quint64 h) {
  if (lastSite_ != kNone && sites_.sites[lastSite_].hash == h &&
      sites_.sites[lastSite_].host() == host)
    return lastSite_;
  quint32 id = sites_.find(host, h);
  if (id == kNone) {
    if (sites_.sites.size() >= 2 * limits_.sites) pruneSites();
    id = sites_.add(host, h);
  }
  lastSite_ = id;
  return id;
}

// Keeps the largest sites when there are twice as many as the limit: the
// memory stays bounded, and a site dropped had fewer bytes than every one
// kept, so a top list is exact unless the sites near its bottom were as
// small as those dropped (prunedBytesMax says how small).
void Scanner::pruneSites() {
  std::vector<quint32> order(sites_.sites.size());
  for (quint32 i = 0; i < order.size(); ++i) order[i] = i;
  std::nth_element(
      order.begin(), order.begin() + ptrdiff_t(limits_.sites), order.end(),
      [this](quint32 a, quint32 b) { return moreBytes(sites_.sites[a].c, sites_.sites[b].c); });
  std::vector<quint32> renumber(sites_.sites.size(), kNone);
  std::sort(order.begin(), order.begin() + ptrdiff_t(limits_.sites));
  std::vector<Site> kept;
  kept.reserve(limits_.sites);
  for (size_t i = 0; i < order.size(); ++i) {
    Site& s = sites_.sites[order[i]];
    if (i < limits_.sites) {
      renumber[order[i]] = quint32(kept.size());
      kept.push_back(std::move(s));
    } else {
      prunedBytesMax_ = std::max(prunedBytesMax_, s.c.bytes());
    }
  }
  sites_.sites = std::move(kept);
  sites_.rebuild(sites_.sites.size() * 4);  // room to grow to the limit again
  for (auto& u : users_) {
    std::vector<UserSites::Entry> entries = u->sites.entries();
    std::erase_if(entries, [&](UserSites::Entry& e) {
      e.id = renumber[e.id];
      return e.id == kNone;
    });
    u->sites.assign(entries);
  }
  lastSite_ = kNone;
  sitesPruned_ = true;
}

void Scanner::pruneUserSites(UserAcc& u) {
  std::vector<UserSites::Entry> all = u.sites.entries();
  std::nth_element(
      all.begin(), all.begin() + ptrdiff_t(limits_.userSites), all.end(),
      [](const UserSites::Entry& a, const UserSites::Entry& b) { return moreBytes(a.c, b.c); });
  // The sites dropped no longer count the user; should the user come back
  // to one, it counts them again.
  for (size_t i = limits_.userSites; i < all.size(); ++i) sites_.sites[all[i].id].users -= 1;
  all.resize(limits_.userSites);
  u.sites.assign(all);
  u.sitesPruned = true;
  siteUsersApprox_ = true;
}

void Scanner::record(const Rec& x, std::string_view host) {
  Counts c;
  c.requests = 1;
  if (x.denied) {
    c.denied = 1;
  } else {
    c.recvd = x.recvd;
    c.sent = x.sent;
    c.connectMs = x.connect;
  }
  total_.add(c);
  days_.at(x.day).add(c);
  hours_[x.hour].add(c);

  UserAcc& u = *users_[x.user];
  u.c.add(c);
  u.days.at(x.day).add(c);
  u.hours[x.hour].add(c);

  if (x.denied) {
    auto it = deniedSites_.find(host);
    if (it == deniedSites_.end()) {
      if (deniedSites_.size() >= 2 * limits_.deniedSites) {
        // As for the sites: the most denied are kept.
        std::vector<qint64> counts;
        counts.reserve(deniedSites_.size());
        for (const auto& d : deniedSites_) counts.push_back(d.second);
        std::nth_element(counts.begin(), counts.begin() + ptrdiff_t(limits_.deniedSites),
                         counts.end(), std::greater<>());
        const qint64 cut = counts[limits_.deniedSites];
        std::erase_if(deniedSites_, [cut](const auto& d) { return d.second <= cut; });
        sitesPruned_ = true;
      }
      it = deniedSites_.emplace(std::string(host), 0).first;
    }
    ++it->second;
  }

  const quint32 site = siteOf(host, x.hash);
  sites_.sites[site].c.add(c);
  bool added = false;
  u.sites.at(site, &added).add(c);
  if (added) {
    sites_.sites[site].users += 1;
    if (u.sites.size() >= 2 * limits_.userSites) pruneUserSites(u);
  }
}

void Scanner::finish(TrafficReport& r) {
  r.total = total_;
  r.days = days_.days();
  r.hours = hours_;
  r.distinctSites = qint64(sites_.sites.size());
  r.sitesPruned = sitesPruned_;
  r.prunedBytesMax = prunedBytesMax_;
  r.siteUsersApprox = siteUsersApprox_;

  const std::vector<Site>& all = sites_.sites;
  std::vector<quint32> sites(all.size());
  for (quint32 i = 0; i < sites.size(); ++i) sites[i] = i;
  // Most bytes first, then most requests, then by name: the same order every run.
  auto order = [&all](quint32 a, quint32 b) {
    if (all[a].c.bytes() != all[b].c.bytes()) return all[a].c.bytes() > all[b].c.bytes();
    if (all[a].c.requests != all[b].c.requests) return all[a].c.requests > all[b].c.requests;
    return all[a].host() < all[b].host();
  };
  const size_t top = std::min(sites.size(), size_t(std::max(0, limits_.topSites)));
  std::partial_sort(sites.begin(), sites.begin() + ptrdiff_t(top), sites.end(), order);
  const qint64 allBytes = total_.bytes();
  r.otherSites = total_;
  for (size_t i = 0; i < top; ++i) {
    const Site& site = all[sites[i]];
    SiteCounts s{fromUtf8(site.host()), site.c, site.users, 0};
    s.share = allBytes > 0 ? double(s.c.bytes()) / double(allBytes) : 0;
    r.otherSites.requests -= s.c.requests;
    r.otherSites.denied -= s.c.denied;
    r.otherSites.recvd -= s.c.recvd;
    r.otherSites.sent -= s.c.sent;
    r.otherSites.connectMs -= s.c.connectMs;
    r.sites.push_back(std::move(s));
  }

  for (const auto& up : users_) {
    UserAcc& u = *up;
    UserReport ur;
    ur.nullName = u.nullName;
    ur.name = u.nullName ? kUnknown : fromUtf8(u.name);
    ur.traffic = u.c;
    ur.days = u.days.days();
    ur.hours = u.hours;
    ur.siteCount = qint64(u.sites.size());
    ur.sitesPruned = u.sitesPruned;
    std::vector<UserSites::Entry> mine = u.sites.entries();
    auto byBytes = [&all](const UserSites::Entry& a, const UserSites::Entry& b) {
      if (a.c.bytes() != b.c.bytes()) return a.c.bytes() > b.c.bytes();
      if (a.c.requests != b.c.requests) return a.c.requests > b.c.requests;
      return all[a.id].host() < all[b.id].host();
    };
    const size_t n = std::min(mine.size(), size_t(std::max(0, limits_.userTopSites)));
    std::partial_sort(mine.begin(), mine.begin() + ptrdiff_t(n), mine.end(), byBytes);
    for (size_t i = 0; i < n; ++i) {
      SiteCounts s{fromUtf8(all[mine[i].id].host()), mine[i].c, 1, 0};
      s.share = u.c.bytes() > 0 ? double(s.c.bytes()) / double(u.c.bytes()) : 0;
      ur.topSites.push_back(std::move(s));
    }
    if (u.c.denied > 0) r.deniedUsers.push_back({ur.name, u.c.denied});
    r.users.push_back(std::move(ur));
  }

  for (const auto& [host, n] : deniedSites_) r.deniedSites.push_back({fromUtf8(host), n});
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
bool hasColumn(Database& db, const QString& column) {
  Statement st = db.prepare(
      QStringLiteral("SELECT 1 FROM pragma_table_info('proxy') WHERE name = ?1 COLLATE NOCASE"));
  st.bindText(1, column);
  return st.step();
}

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

}  // namespace

const UserReport* TrafficReport::user(const QString& name) const {
  for (const UserReport& u : users) {
    if (!u.nullName && u.name == name) return &u;
  }
  return nullptr;
}

QString dayText(int day) { return QDate(1899, 12, 30).addDays(day).toString(Qt::ISODate); }

// Reads qiv.db's proxy table into the reader.
static void scanProxy(Database& db, TrafficReport& r, Reader& reader) {
  Statement log = db.prepare(
      QStringLiteral("SELECT logdate, logtime, clientusername, %1, Processingtime, bytessent, "
                     "bytesrecvd, %2 FROM proxy")
          .arg(hasColumn(db, QStringLiteral("DestHost")) ? QStringLiteral("DestHost")
                                                         : QStringLiteral("NULL"),
               hasColumn(db, QStringLiteral("Denied")) ? QStringLiteral("Denied")
                                                       : QStringLiteral("NULL")));
  sqlite3_stmt* st = log.handle();
  std::string_view lastDay;
  char lastDayText[10];
  int lastDayNumber = 0;
  while (log.step()) {
    // The period holds a record as it holds it for the bill: by the moment
    // the request ended, strictly inside.
    const std::string_view dayT = textView(sqlite3_column_value(st, 0));
    int day = 0;
    if (!lastDay.empty() && dayT == lastDay) {
      day = lastDayNumber;
    } else if (dayT.size() == 10 && parseStoredDate(dayT.data(), 10, &day)) {
      std::copy(dayT.begin(), dayT.end(), lastDayText);
      lastDay = std::string_view(lastDayText, 10);
      lastDayNumber = day;
    } else if (const auto d = dateValueOfText(dayT.data(), int(dayT.size())); d && !dayT.empty()) {
      day = int(std::floor(*d));
    } else {
      ++r.skipped;
      continue;
    }
    const std::string_view timeT = textView(sqlite3_column_value(st, 1));
    int secs = 0;
    double time = 0;
    if (timeT.size() == 8 && parseStoredTime(timeT.data(), 8, &secs)) {
      time = secs / 86400.0;
    } else if (const auto t = timeT.empty() ? std::nullopt
                                            : dateValueOfText(timeT.data(), int(timeT.size()))) {
      time = *t;
      secs = int(TimeToMs(*t) / 1000);
    } else {
      ++r.skipped;
      continue;
    }
    const double key = periodKey(double(day), time);
    if (!(r.keys.start < key && key < r.keys.end)) continue;

    const auto connect = connectValue(sqlite3_column_value(st, 4));
    const auto sent = wholeValue(sqlite3_column_value(st, 5));
    const auto recvd = wholeValue(sqlite3_column_value(st, 6));
    const bool denied =
        sqlite3_column_int64(st, 7) == 1 && sqlite3_column_type(st, 7) != SQLITE_NULL;
    if (!denied && (!connect || !sent || !recvd)) {
      ++r.skipped;
      continue;
    }
    sqlite3_value* userV = sqlite3_column_value(st, 2);
    const bool nullUser = sqlite3_value_type(userV) == SQLITE_NULL;
    const std::string_view user = textView(userV);
    std::string_view host = textView(sqlite3_column_value(st, 3));
    if (host.empty()) host = "unknown";
    if (!reader.add(day, secs, user, nullUser, host, denied, connect.value_or(0), sent.value_or(0),
                    recvd.value_or(0)))
      return;
  }
}

// Reads another store's records into the reader: they are readable by
// construction, and the period holds them as it holds proxy's.
static void scanSource(const TrafficSource& source, TrafficReport& r, Reader& reader) {
  // With a time of day below 1, a key day x 24 + t inside the period needs a
  // day from these two.
  const int firstDay = int(std::floor((r.keys.start - 1) / 24)) + 1;
  const int lastDay = int(std::ceil(r.keys.end / 24)) - 1;
  source(firstDay, lastDay,
         [&](int day, int secs, std::string_view user, bool nullUser, std::string_view host,
             bool denied, qint64 connect, qint64 sent, qint64 recvd) {
           const double key = periodKey(double(day), secs / 86400.0);
           if (!(r.keys.start < key && key < r.keys.end)) return;
           if (host.empty()) host = "unknown";
           // Once the adder has stopped the rest is of no use; its error
           // is told when the source is done.
           reader.add(day, secs, user, nullUser, host, denied, connect, sent, recvd);
         });
}

TrafficReport buildTrafficReport(Database& db, const PeriodTexts& period, bool billed,
                                 const TrafficLimits& limits, const TrafficSource& source) {
  TrafficReport r;
  r.period = period;
  r.keys = periodKeys(period);
  r.billedPeriod = billed;

  // Reading the log (SQLite's work, and the parsing of its texts) and adding
  // it up take about as long: the adder runs in a thread of its own, a few
  // batches behind the reader, and sees the records in the order read.
  Scanner scan(limits);
  BatchQueue queue(4);
  std::exception_ptr adderError;
  std::thread adder([&] {
    try {
      while (auto b = queue.next()) {
        scan.add(*b);
        queue.recycle(std::move(b));
      }
    } catch (...) {
      adderError = std::current_exception();
      queue.fail();
    }
  });
  try {
    Reader reader(queue);
    if (source) {
      scanSource(source, r, reader);
    } else {
      scanProxy(db, r, reader);
    }
    reader.flush();
  } catch (...) {
    queue.close();
    adder.join();
    throw;
  }
  queue.close();
  adder.join();
  if (adderError) std::rethrow_exception(adderError);
  scan.finish(r);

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
                                               const TrafficLimits& limits,
                                               const TrafficSource& source) {
  const PeriodTexts saved = loadPeriod();
  const bool haveSaved = complete(saved);
  if (!given && !haveSaved) return std::nullopt;
  const PeriodTexts period = given ? *given : saved;
  const bool billed = haveSaved && samePeriod(period, saved);
  return buildTrafficReport(db, period, billed, limits, source);
}

}  // namespace qiv::traffic
