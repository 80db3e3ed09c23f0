#pragma once

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "billing/LogSnapshot.h"
#include "billing/LogSource.h"
#include "billing/Period.h"
#include "billing/RangeIndex.h"
#include "billing/UserTotals.h"
#include "billing/ZoneSplit.h"
#include "store/Prompter.h"

namespace qiv {

class Database;

struct ScanResult {
  enum class Outcome { EmptyLog, NoMatch, Matched };
  Outcome outcome = Outcome::EmptyLog;
  qint64 read = 0;
  qint64 matched = 0;
  qint64 skipped = 0;   // records that could not be read
  qint64 notFound = 0;  // matched records whose address is in no range
  qint64 users = 0;     // rows written to output
  double totalFee = 0;
  int parts = 1;  // parts of the log read at the same time (1: in turn)
};

struct ScanHooks {
  // The period saved with the result, in the transaction that writes it
  // (see replaceResult); none: the result alone.
  std::optional<PeriodTexts> period;
  // Records read so far of about how many; called now and then.
  std::function<void(qint64 read, qint64 total)> progress;
  // After the last record, before the closing message: the window unloads.
  std::function<void()> scanDone;
};

// The fee computation of one billing run: the scan that drives the parts.
// Each record the log source gives is read (billing/LogValues), its address
// looked up in the range index (billing/RangeIndex), its connection time
// split into pieces by the zones of the address's class (billing/ZoneSplit)
// and each piece's fee summed per user (billing/UserTotals), which writes
// output in one transaction at the end. The lookup tables are read once per
// run (nothing can change them while the billing window is open); the
// results are those of charging record by record.
class FeeComputation {
 public:
  static constexpr qint64 kDayMs = qiv::kDayMs;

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

  // The scan of proxy: charges every readable record strictly inside the
  // period, then empties output and writes the new rows in one transaction
  // (with hooks.period), and shows the scan's messages. A run that fails
  // changes nothing; an empty log still empties output.
  ScanResult ScanLog(const ScanHooks& hooks = {});
  // The same over any log (qiv.db's, or the PostgreSQL store's), read on up
  // to `connections` connections at the same time. The result is the same
  // for every number of connections: the pieces' users are merged in table
  // order and the fees are summed exactly; the records in no range are told
  // after the scan. When a piece fails, the run is read again in turn on one
  // connection, so that it fails (or not) as the run in turn does: the same
  // error, the same message, whatever the machine.
  ScanResult ScanLog(LogSnapshot& log, int connections, const ScanHooks& hooks = {});

  // Charges the records of a source (counted in result); progress as in
  // ScanHooks.
  void chargeRecords(LogSource& source, qint64 total, ScanResult& result,
                     const ScanHooks& hooks = {});
  // The users charged so far, handed over; charging goes on with none.
  UserAccumulator takeUsers();
  // The users of a later piece of the same log, in their order.
  void mergeUsers(UserAccumulator& later);
  // The not-found message, as many times as records were not found, until
  // 全部忽略 is chosen.
  void reportNotFound(qint64 times);

  // Reads IPZone2, TimeZone2 and groups; the users charged so far go.
  void loadTables();
  // The tables another computation has read, for a part of the same run
  // (instead of loadTables).
  void copyTables(const FeeComputation& from);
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
  // Writes the users' rows to output, inside the caller's transaction.
  void writeOutput();

  const PeriodKeys& period() const { return period_; }
  Context ctx;
  const std::vector<UserTotals>& users() const { return users_.users(); }
  // Called with every piece's length, for tests.
  std::function<void(qint64 ms)> onPiece;

 private:
  struct Range {
    qint16 type;
    qint32 sendFee;
    qint32 recvdFee;
    qint32 timeFee;
    const std::vector<Zone>* zones;
  };

  const std::vector<Zone>& zonesOf(qint16 type) const;
  // ChargeRequest with the log time's time of day already in milliseconds.
  void chargeRequest(qint64 tod);
  void notFound();

  // Output emptied and the rows written, with the period when one is given.
  void commitResult(const ScanHooks& hooks);
  // One try of ScanLog over the log on that many connections; piecesFailed
  // is set when reading the pieces on more than one failed.
  ScanResult scanPieces(LogSnapshot& log, int connections, const ScanHooks& hooks,
                        bool* piecesFailed);
  // Output written and the closing messages.
  void finishScan(ScanResult& result, const ScanHooks& hooks);

  Database& db_;
  PeriodKeys period_;
  Prompter& prompter_;
  bool ignoreNotFound_ = false;

  std::vector<Range> ranges_;  // IPv4, in IPZone2 order
  RangeIndex<quint64> rangeIndex_;
  std::vector<Range> ranges6_;  // IPv6, in IPZone2 order
  RangeIndex<unsigned __int128> rangeIndex6_;
  // The catch-all row 0.0.0.0-255.255.255.255 of the expensive class in
  // ranges_, or -1.
  int catchAll_ = -1;
  std::map<qint16, std::vector<Zone>> zones_;
  std::vector<Zone> noZones_;
  const std::vector<Zone>* classZones_ = &noZones_;

  UserAccumulator users_;
  // The bytes of the record being charged, until its first piece.
  qint64 sent_ = 0;
  qint64 recvd_ = 0;
  bool bytesPending_ = false;
};

}  // namespace qiv
