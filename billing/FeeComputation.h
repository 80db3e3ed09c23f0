#pragma once

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "billing/Period.h"
#include "store/Prompter.h"

namespace qiv {

class Database;

// One user's row of output, in the order rows are first charged.
struct UserTotals {
  std::string name;  // UTF-8, as logged
  bool nullName = false;
  std::optional<QString> group;
  // Indexed by zone class - 1: cheap, free, expensive.
  qint64 sent[3] = {0, 0, 0};
  qint64 recvd[3] = {0, 0, 0};
  qint64 connect[3] = {0, 0, 0};
  qint64 totalSent = 0;
  qint64 totalRecvd = 0;
  qint64 totalConnect = 0;
  double totalFee = 0;
};

struct ScanResult {
  enum class Outcome { EmptyLog, NoMatch, Matched };
  Outcome outcome = Outcome::EmptyLog;
  qint64 read = 0;
  qint64 matched = 0;
  qint64 skipped = 0;   // records that could not be read
  qint64 notFound = 0;  // matched records whose address is in no range
  qint64 users = 0;     // rows written to output
  double totalFee = 0;
};

struct ScanHooks {
  // Records read so far of about how many; called now and then.
  std::function<void(qint64 read, qint64 total)> progress;
  // After the last record, before the closing message: the window unloads.
  std::function<void()> scanDone;
};

// The fee computation of one billing run and its charging context. The
// lookup tables are read once per run (nothing can change them while the
// billing window is open), the users are kept in a hash map, and output is
// written in one transaction at the end; the results are those of charging
// record by record.
class FeeComputation {
 public:
  static constexpr qint64 kDayMs = 86'400'000;

  // The charging context, carried from step to step of one record.
  struct Context {
    qint64 ConnectMs = 0;
    double LogTime = 0;
    qint16 ZoneClass = 0;
    qint32 SendRate = 0;
    qint32 RecvdRate = 0;
    qint32 AddrTimeRate = 0;
    qint32 ZoneTimeFee = 0;
    qint32 ZoneRate = 0;
  };

  FeeComputation(Database& db, PeriodKeys period, Prompter& prompter);

  // The whole scan of proxy: charges every readable record strictly inside
  // the period, writes output and shows the scan's messages.
  ScanResult ScanLog(const ScanHooks& hooks = {});

  // Reads IPZone2, TimeZone2 and groups.
  void loadTables();
  // Sets the class and rates of the first range that holds the address;
  // false (after the not-found message) when none does.
  bool FindIPZone(const char* address, int n);
  bool FindIPZone(const QString& address);
  // Starts charging a log record of this user (nullptr: a Null name) with its
  // byte counts; ConnectMs and LogTime are set by the caller.
  void beginRecord(const char* user, int n, qint64 sent, qint64 recvd);
  void ChargeRequest();
  void ChargePart(qint64 length, qint64 end);
  void AddUsage(qint64 ms);
  // Writes the users' rows to output, in one transaction.
  void writeOutput();

  Context ctx;
  const std::vector<UserTotals>& users() const { return users_; }
  // Called with every piece's length, for tests.
  std::function<void(qint64 ms)> onPiece;

 private:
  struct Zone {
    qint64 startMs;
    qint64 endMs;
    qint32 timeFee;
    qint32 rate;
  };
  struct Range {
    quint64 lo;
    quint64 hi;
    qint16 type;
    qint32 sendFee;
    qint32 recvdFee;
    qint32 timeFee;
    const std::vector<Zone>* zones;
  };
  struct StrHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // An open-addressing index of the users' rows by exact name.
  struct UserSlot {
    quint64 hash;
    qint64 row;  // -1: empty
  };

  const std::vector<Zone>& zonesOf(qint16 type) const;
  void indexRanges();
  int rangeOf(const char* address, int n);
  // ChargeRequest with the log time's time of day already in milliseconds.
  void chargeRequest(qint64 tod);
  size_t userRow();
  void growUserIndex();
  void notFound();

  Database& db_;
  PeriodKeys period_;
  Prompter& prompter_;
  bool ignoreNotFound_ = false;

  std::vector<Range> ranges_;
  // The address line cut where any range starts or ends: each piece's first
  // range in IPZone2 order (-1 for none), found by binary search.
  std::vector<quint64> segmentStart_;
  std::vector<int> segmentRange_;
  // The piece of the address before and its range: logs name the same host
  // many times in a row. Empty (first > last) until an address is looked up.
  quint64 lastPieceFirst_ = 1;
  quint64 lastPieceLast_ = 0;
  int lastPieceRange_ = -1;
  std::map<qint16, std::vector<Zone>> zones_;
  std::vector<Zone> noZones_;
  const std::vector<Zone>* classZones_ = &noZones_;
  std::unordered_map<std::string, std::optional<QString>, StrHash, std::equal_to<>> groups_;

  std::vector<UserTotals> users_;
  std::vector<UserSlot> userSlots_;
  size_t userIndex_ = 0;  // names in userSlots_
  // The row of the record before, tried first: a user's requests come in runs.
  qint64 lastUserRow_ = -1;

  // The record being charged.
  std::string_view user_;
  bool userNull_ = false;
  size_t userRow_ = 0;
  bool userKnown_ = false;
  qint64 sent_ = 0;
  qint64 recvd_ = 0;
  bool bytesPending_ = false;
};

}  // namespace qiv
