#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "billing/LogSource.h"
#include "billing/Period.h"
#include "billing/ScanResult.h"
#include "billing/Tariff.h"
#include "billing/UserTotals.h"

namespace qiv {

// The charging of one piece of a run's log, or of a whole log read in turn:
// each record read (billing/LogValues), its address looked up in the tariff,
// its connection time split into pieces by the zones of the address's class
// (billing/ZoneSplit) and each piece's fee summed per user. It shows nothing:
// the records in no range are counted, and the run tells them.
class Charging {
 public:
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

  Charging(std::shared_ptr<const Tariff> tariff, PeriodKeys period);

  // Charges every readable record of the source strictly inside the period,
  // counted in counts; progress now and then, of about total records.
  void chargeRecords(LogSource& source, qint64 total, ScanResult& counts,
                     const ScanProgress& progress = {});

  // Sets the class and rates of the first range that holds the address;
  // false when none does.
  bool FindIPZone(const char* address, int n);
  bool FindIPZone(const QString& address);
  // Charges a request of this user (nullptr: a Null name) with its byte
  // counts, connected for connectMs up to the time of day tod (ms), in the
  // zones of the class found last.
  void chargeRequest(const char* user, int n, qint64 sent, qint64 recvd, qint64 connectMs,
                     qint64 tod);

  // The users charged so far, handed over; charging goes on with none.
  UserAccumulator takeUsers();
  const std::vector<UserTotals>& users() const { return users_.users(); }
  const Context& context() const { return ctx_; }
  // The time zones of the class found last.
  const std::vector<Zone>& classZones() const { return *classZones_; }

 private:
  void ChargePart(qint64 length, qint64 end);
  void AddUsage(qint64 ms);

  std::shared_ptr<const Tariff> tariff_;
  PeriodKeys period_;
  Tariff::Lookups lookups_;
  Context ctx_;
  const std::vector<Zone>* classZones_;
  UserAccumulator users_;
  // The bytes of the record being charged, until its first piece.
  qint64 sent_ = 0;
  qint64 recvd_ = 0;
  bool bytesPending_ = false;
};

}  // namespace qiv
