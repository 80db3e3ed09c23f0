#include "traffic/TrafficReport.h"

#include <sqlite3.h>

#include <QDate>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <string_view>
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

struct Site {
  Counts c;
  qint64 users = 0;
  bool dead = false;
};

using SiteMap = std::unordered_map<std::string, Site, StrHash, std::equal_to<>>;

struct UserAcc {
  std::string name;
  bool nullName = false;
  Counts c;
  std::unordered_map<const SiteMap::value_type*, Counts> sites;
  bool sitesPruned = false;
  std::map<int, Counts> days;
  std::array<Counts, 24> hours{};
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

bool moreBytes(const Counts& a, const Counts& b) {
  if (a.bytes() != b.bytes()) return a.bytes() > b.bytes();
  return a.requests > b.requests;
}

class Scanner {
 public:
  Scanner(const TrafficLimits& limits) : limits_(limits) {}

  void record(int day, int secs, std::string_view user, bool nullUser, std::string_view host,
              bool denied, qint64 connect, qint64 sent, qint64 recvd);
  void finish(TrafficReport& r);

 private:
  UserAcc& userOf(std::string_view name, bool nullName);
  SiteMap::value_type* siteOf(std::string_view host);
  void pruneSites();
  void pruneUserSites(UserAcc& u);

  const TrafficLimits& limits_;
  Counts total_;
  SiteMap sites_;
  std::unordered_map<std::string, qint64, StrHash, std::equal_to<>> deniedSites_;
  std::unordered_map<std::string, size_t, StrHash, std::equal_to<>> userIndex_;
  std::vector<std::unique_ptr<UserAcc>> users_;
  UserAcc* nullUser_ = nullptr;
  UserAcc* lastUser_ = nullptr;
  SiteMap::value_type* lastSite_ = nullptr;
  std::map<int, Counts> days_;
  std::array<Counts, 24> hours_{};
  bool sitesPruned_ = false;
  qint64 prunedBytesMax_ = 0;
  bool siteUsersApprox_ = false;
};

UserAcc& Scanner::userOf(std::string_view name, bool nullName) {
  if (nullName) {
    if (!nullUser_) {
      users_.push_back(std::make_unique<UserAcc>());
      nullUser_ = users_.back().get();
      nullUser_->nullName = true;
    }
    return *nullUser_;
  }
  // A user's requests come in runs: the user of the record before first.
  if (lastUser_ && lastUser_->name == name) return *lastUser_;
  const auto it = userIndex_.find(name);
  if (it != userIndex_.end()) return *(lastUser_ = users_[it->second].get());
  users_.push_back(std::make_unique<UserAcc>());
  lastUser_ = users_.back().get();
  lastUser_->name.assign(name);
  userIndex_.emplace(lastUser_->name, users_.size() - 1);
  return *lastUser_;
}

SiteMap::value_type* Scanner::siteOf(std::string_view host) {
  if (lastSite_ && lastSite_->first == host) return lastSite_;
  auto it = sites_.find(host);
  if (it == sites_.end()) {
    if (sites_.size() >= 2 * limits_.sites) pruneSites();
    it = sites_.emplace(std::string(host), Site{}).first;
  }
  lastSite_ = &*it;
  return lastSite_;
}

// Keeps the largest sites when there are twice as many as the limit: the
// memory stays bounded, and a site dropped had fewer bytes than every one
// kept, so a top list is exact unless the sites near its bottom were as
// small as those dropped (prunedBytesMax says how small).
void Scanner::pruneSites() {
  std::vector<SiteMap::value_type*> all;
  all.reserve(sites_.size());
  for (auto& s : sites_) all.push_back(&s);
  std::nth_element(all.begin(), all.begin() + ptrdiff_t(limits_.sites), all.end(),
                   [](auto* a, auto* b) { return moreBytes(a->second.c, b->second.c); });
  for (size_t i = limits_.sites; i < all.size(); ++i) {
    all[i]->second.dead = true;
    prunedBytesMax_ = std::max(prunedBytesMax_, all[i]->second.c.bytes());
  }
  for (auto& u : users_) {
    std::erase_if(u->sites, [](const auto& e) { return e.first->second.dead; });
  }
  std::erase_if(sites_, [](const auto& e) { return e.second.dead; });
  lastSite_ = nullptr;
  sitesPruned_ = true;
}

void Scanner::pruneUserSites(UserAcc& u) {
  using Entry = std::pair<const SiteMap::value_type*, Counts>;
  std::vector<Entry> all(u.sites.begin(), u.sites.end());
  std::nth_element(all.begin(), all.begin() + ptrdiff_t(limits_.userSites), all.end(),
                   [](const Entry& a, const Entry& b) { return moreBytes(a.second, b.second); });
  for (size_t i = limits_.userSites; i < all.size(); ++i) {
    // The site no longer counts the user; should the user come back to it,
    // it counts them again.
    const_cast<Site&>(all[i].first->second).users -= 1;
    u.sites.erase(all[i].first);
  }
  u.sitesPruned = true;
  siteUsersApprox_ = true;
}

void Scanner::record(int day, int secs, std::string_view user, bool nullUser, std::string_view host,
                     bool denied, qint64 connect, qint64 sent, qint64 recvd) {
  Counts c;
  c.requests = 1;
  if (denied) {
    c.denied = 1;
  } else {
    c.recvd = recvd;
    c.sent = sent;
    c.connectMs = connect;
  }
  total_.add(c);
  days_[day].add(c);
  const int hour = std::clamp(secs / 3600, 0, 23);
  hours_[size_t(hour)].add(c);

  UserAcc& u = userOf(user, nullUser);
  u.c.add(c);
  u.days[day].add(c);
  u.hours[size_t(hour)].add(c);

  if (denied) {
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

  SiteMap::value_type* site = siteOf(host);
  site->second.c.add(c);
  auto [entry, added] = u.sites.try_emplace(site);
  entry->second.add(c);
  if (added) {
    site->second.users += 1;
    if (u.sites.size() >= 2 * limits_.userSites) pruneUserSites(u);
  }
}

std::vector<DayCounts> daysOf(const std::map<int, Counts>& m) {
  std::vector<DayCounts> v;
  v.reserve(m.size());
  for (const auto& [d, c] : m) v.push_back({d, c});
  return v;
}

void Scanner::finish(TrafficReport& r) {
  r.total = total_;
  r.days = daysOf(days_);
  r.hours = hours_;
  r.distinctSites = qint64(sites_.size());
  r.sitesPruned = sitesPruned_;
  r.prunedBytesMax = prunedBytesMax_;
  r.siteUsersApprox = siteUsersApprox_;

  std::vector<const SiteMap::value_type*> sites;
  sites.reserve(sites_.size());
  for (const auto& s : sites_) sites.push_back(&s);
  // Most bytes first, then most requests, then by name: the same order every run.
  auto order = [](const SiteMap::value_type* a, const SiteMap::value_type* b) {
    if (a->second.c.bytes() != b->second.c.bytes())
      return a->second.c.bytes() > b->second.c.bytes();
    if (a->second.c.requests != b->second.c.requests) {
      return a->second.c.requests > b->second.c.requests;
    }
    return a->first < b->first;
  };
  const size_t top = std::min(sites.size(), size_t(std::max(0, limits_.topSites)));
  std::partial_sort(sites.begin(), sites.begin() + ptrdiff_t(top), sites.end(), order);
  const qint64 allBytes = total_.bytes();
  r.otherSites = total_;
  for (size_t i = 0; i < top; ++i) {
    SiteCounts s{fromUtf8(sites[i]->first), sites[i]->second.c, sites[i]->second.users, 0};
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
    ur.days = daysOf(u.days);
    ur.hours = u.hours;
    ur.siteCount = qint64(u.sites.size());
    ur.sitesPruned = u.sitesPruned;
    using Entry = std::pair<const SiteMap::value_type*, Counts>;
    std::vector<Entry> mine(u.sites.begin(), u.sites.end());
    auto byBytes = [](const Entry& a, const Entry& b) {
      if (a.second.bytes() != b.second.bytes()) return a.second.bytes() > b.second.bytes();
      if (a.second.requests != b.second.requests) return a.second.requests > b.second.requests;
      return a.first->first < b.first->first;
    };
    const size_t n = std::min(mine.size(), size_t(std::max(0, limits_.userTopSites)));
    std::partial_sort(mine.begin(), mine.begin() + ptrdiff_t(n), mine.end(), byBytes);
    for (size_t i = 0; i < n; ++i) {
      SiteCounts s{fromUtf8(mine[i].first->first), mine[i].second, 1, 0};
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

void Counts::add(const Counts& o) {
  requests += o.requests;
  denied += o.denied;
  recvd += o.recvd;
  sent += o.sent;
  connectMs += o.connectMs;
}

const UserReport* TrafficReport::user(const QString& name) const {
  for (const UserReport& u : users) {
    if (!u.nullName && u.name == name) return &u;
  }
  return nullptr;
}

QString dayText(int day) { return QDate(1899, 12, 30).addDays(day).toString(Qt::ISODate); }

TrafficReport buildTrafficReport(Database& db, const PeriodTexts& period, bool billed,
                                 const TrafficLimits& limits) {
  TrafficReport r;
  r.period = period;
  r.keys = periodKeys(period);
  r.billedPeriod = billed;

  Scanner scan(limits);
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
    scan.record(day, secs, user, nullUser, host, denied, connect.value_or(0), sent.value_or(0),
                recvd.value_or(0));
  }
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
                                               const TrafficLimits& limits) {
  const PeriodTexts saved = loadPeriod();
  const bool haveSaved = complete(saved);
  if (!given && !haveSaved) return std::nullopt;
  const PeriodTexts period = given ? *given : saved;
  const bool billed = haveSaved && samePeriod(period, saved);
  return buildTrafficReport(db, period, billed, limits);
}

}  // namespace qiv::traffic
