#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "billing/Period.h"
#include "traffic/ZoneCharges.h"

namespace qiv {

class Database;
class LogSnapshot;

namespace traffic {

// What a set of requests added up to. Bytes and connection time count the
// requests that were served; a denied request counts as a request and as
// denied, and its bytes (Squid's own error page) are left out.
struct Counts {
  qint64 requests = 0;
  qint64 denied = 0;
  qint64 recvd = 0;
  qint64 sent = 0;
  qint64 connectMs = 0;
  qint64 bytes() const { return recvd + sent; }
  void add(const Counts& o) {
    requests += o.requests;
    denied += o.denied;
    recvd += o.recvd;
    sent += o.sent;
    connectMs += o.connectMs;
  }
  void subtract(const Counts& o) {
    requests -= o.requests;
    denied -= o.denied;
    recvd -= o.recvd;
    sent -= o.sent;
    connectMs -= o.connectMs;
  }
};

// A day as its day number (days since 1899-12-30) and what was logged on it.
struct DayCounts {
  int day = 0;
  Counts c;
};

struct SiteCounts {
  QString host;  // "unknown" for rows that have no host name
  Counts c;
  qint64 users = 0;
  double share = 0;  // of the bytes of the table's owner (a user, or all)
};

struct UserReport {
  QString name;  // "unknown" for a Null name
  bool nullName = false;
  QString group;   // empty when the user is in no group
  Counts traffic;  // from the log
  // The bill's figures (output of the last billing run), when the report's
  // period is the billed one.
  bool billed = false;
  qint64 billRecvd = 0;
  qint64 billSent = 0;
  qint64 billConnectMs = 0;
  double fee = 0;
  std::vector<SiteCounts> topSites;  // by bytes
  qint64 siteCount = 0;              // distinct sites kept for the user
  bool sitesPruned = false;          // small sites were dropped to bound memory
  std::vector<DayCounts> days;       // in day order
  std::array<Counts, 24> hours{};    // by the hour of the log time
};

struct NamedCount {
  QString name;
  qint64 count = 0;
};

// Bounds on what the report keeps while it streams the log: the memory it
// needs grows with the number of users and distinct sites, never with the
// number of records, and sites are cut back to the largest ones when these
// are exceeded.
struct TrafficLimits {
  size_t sites = 100'000;       // distinct sites kept over all users
  size_t userSites = 500;       // distinct sites kept per user
  size_t deniedSites = 20'000;  // distinct sites kept among denied requests
  int topSites = 100;
  int userTopSites = 20;
  // Connections that read the log side by side (0: defaultConnections());
  // the figures are the same however many.
  int readers = 0;
};

struct TrafficReport {
  PeriodTexts period;
  PeriodKeys keys;
  bool billedPeriod = false;  // the period of the last billing run: fees shown
  QString title;              // the system title

  Counts total;
  qint64 skipped = 0;        // records inside the period that could not be read
  qint64 distinctSites = 0;  // sites kept at the end
  bool sitesPruned = false;  // some small sites were dropped: top lists may miss ties at the bottom
  qint64 prunedBytesMax = 0;  // no dropped site had more bytes than this when dropped
  bool siteUsersApprox = false;

  // The bill's totals, when billed.
  qint64 billRecvd = 0;
  qint64 billSent = 0;
  qint64 billConnectMs = 0;
  double fee = 0;
  qint64 billFee = 0;  // the bill's total line: the sum of the rounded fees

  std::vector<UserReport> users;  // by bytes, most first
  std::vector<SiteCounts> sites;  // the top sites by bytes
  Counts otherSites;              // everything outside the top sites
  std::vector<DayCounts> days;
  std::array<Counts, 24> hours{};
  std::vector<NamedCount> deniedUsers;  // most first
  std::vector<NamedCount> deniedSites;  // most first
  // The split over the zone classes, charged as the bill charges: for the
  // billed period of qiv.db's own log (loadTrafficReport).
  std::optional<ZoneCharges> zones;

  const UserReport* user(const QString& name) const;
};

// Reads the period's records once, through the plan of the bill (qiv.db's
// log, or the one given), and builds the report; the bill's figures are
// read from output when billed is true.
TrafficReport buildTrafficReport(Database& db, const PeriodTexts& period, bool billed,
                                 const TrafficLimits& limits = {}, LogSnapshot* log = nullptr);

// The report for the saved billing period (given == nothing) or for another
// one; the bill's figures go with the saved period only. Nothing when there
// is no saved period to take.
std::optional<TrafficReport> loadTrafficReport(Database& db,
                                               const std::optional<PeriodTexts>& given,
                                               const TrafficLimits& limits = {},
                                               LogSnapshot* log = nullptr);

// "YYYY-MM-DD" of a day number.
QString dayText(int day);

}  // namespace traffic
}  // namespace qiv
