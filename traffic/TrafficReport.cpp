#include "traffic/TrafficReport.h"

#include <QDate>
#include <algorithm>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "billing/DateText.h"
#include "billing/LogSnapshot.h"
#include "billing/SqliteLogSnapshot.h"
#include "mail/BillText.h"
#include "store/Database.h"
#include "store/Settings.h"
#include "traffic/CountingThreads.h"
#include "traffic/TrafficLogReader.h"
#include "traffic/TrafficStages.h"
#include "traffic/TrafficViews.h"

namespace qiv::traffic {

namespace {

// The bill's figures: output's rows, the Null names of a run added up into one.
void addBill(Database& db, TrafficReport& r) {
  Statement st = db.prepare(QStringLiteral(
      "SELECT Name, GroupName, TotalSent, TotalRecvd, TotalConnect, TotalFee FROM output "
      "ORDER BY No"));
  while (st.step()) {
    const bool nullName = st.isNull(0);
    const QString name = nullName ? kUnknownUser : st.text(0);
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

// One try of the report's counting over the log on that many connections.
void countLog(LogSnapshot& log, int connections, const TrafficLimits& limits, TrafficReport& r) {
  // Reading the log (SQLite's work and the parsing of its texts) and adding
  // it up run side by side: a filler on each connection fills batches of
  // records; the sites, the users' sites and the totals are added up in
  // three threads after them, each seeing the records in the order of the
  // log, so the figures are those of one pass in turn.
  CountingThreads threads;
  TrafficStages stages(threads, limits);
  readTrafficLog(log, r.keys, connections, threads, stages, &r.skipped);
  fillTrafficViews(stages, limits, r);
}

}  // namespace

QString dayText(int day) { return QDate(1899, 12, 30).addDays(day).toString(Qt::ISODate); }

const UserReport* TrafficReport::user(const QString& name) const {
  for (const UserReport& u : users) {
    if (!u.nullName && u.name == name) return &u;
  }
  return nullptr;
}

TrafficReport buildTrafficReport(Database& db, const PeriodTexts& period, bool billed,
                                 const TrafficLimits& limits, LogSnapshot* other) {
  const auto fresh = [&] {
    TrafficReport t;
    t.period = period;
    t.keys = periodKeys(period);
    t.billedPeriod = billed;
    return t;
  };
  TrafficReport r = fresh();
  SqliteLogSnapshot own(db);
  LogSnapshot& log = other ? *other : own;
  const int connections = limits.readers > 0 ? limits.readers : defaultConnections();
  // As for the bill: when a piece fails, the log is read again in turn, so
  // that the report fails (or not) as it does on one connection.
  try {
    countLog(log, connections, limits, r);
  } catch (...) {
    log.close();
    if (connections <= 1) throw;
    r = fresh();
    countLog(log, 1, limits, r);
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
  if (billed && !log) {
    std::set<std::string> shown;
    for (const SiteCounts& site : r.sites) shown.insert(site.host.toStdString());
    r.zones = chargeByZone(db, r.keys, shown);
  }
  return r;
}

}  // namespace qiv::traffic
