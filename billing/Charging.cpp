/*
 * Prices log records and sums the fees per user. chargeRecords drops what it cannot read or what
 * lies outside the period, lets FindIPZone load the rates and zones of the address into ctx_ and
 * classZones_, then calls chargeRequest. The connection time comes back in pieces through
 * ChargePart to AddUsage, which work from those fields, so a lookup must succeed before a request
 * is charged.
 */
#include "billing/Charging.h"

#include <algorithm>
#include <utility>

#include "billing/DateText.h"
#include "billing/FeeFunctions.h"
#include "billing/LogValues.h"
#include "billing/ZoneSplit.h"

namespace qiv {

namespace {

// rate x bytes in 64 bits; beyond that in double precision.
double bytesTimesRate(qint32 rate, qint64 bytes) {
  qint64 product = 0;
  // A rate of 2000000000 on 5000000000 bytes makes 10^19, past the 64-bit limit of about 9.22 x
  // 10^18, so doubles are multiplied instead.
  if (__builtin_mul_overflow(qint64(rate), bytes, &product)) return double(rate) * double(bytes);
  return double(product);
}

// The zones before any class is found: none.
const std::vector<Zone> kNoZones;

}  // namespace

Charging::Charging(std::shared_ptr<const Tariff> tariff, PeriodKeys period)
    : tariff_(std::move(tariff)),
      period_(period),
      classZones_(&kNoZones),
      users_(tariff_->groups()) {}

bool Charging::FindIPZone(const char* address, int n) {
  const Tariff::Range* r = tariff_->rangeOf(address, n, lookups_);
  // A miss leaves ctx_ and classZones_ as the previous address set them, so nothing may be charged
  // after false.
  if (!r) return false;
  ctx_.ZoneClass = r->type;
  ctx_.SendRate = r->sendFee;
  ctx_.RecvdRate = r->recvdFee;
  ctx_.AddrTimeRate = r->timeFee;
  classZones_ = r->zones;
  return true;
}

bool Charging::FindIPZone(const QString& address) {
  const QByteArray utf8 = address.toUtf8();
  return FindIPZone(address.isNull() ? nullptr : utf8.constData(), int(utf8.size()));
}

void Charging::chargeRequest(const char* user, int n, qint64 sent, qint64 recvd, qint64 connectMs,
                             qint64 tod) {
  // add takes no name, so the user is chosen here before the first piece is added.
  users_.beginRecord(user, n);
  sent_ = sent;
  recvd_ = recvd;
  bytesPending_ = true;
  ctx_.ConnectMs = connectMs;
  splitRequest(connectMs, tod, [this](qint64 length, qint64 end) { ChargePart(length, end); });
}

void Charging::ChargePart(qint64 length, qint64 end) {
  splitPart(*classZones_, length, end, [this](const Zone* zone, qint64 ms) {
    // Set for each piece, or ctx_ would carry the last zone's fee into a piece without a zone.
    ctx_.ZoneTimeFee = zone ? zone->timeFee : 0;
    ctx_.ZoneRate = zone ? zone->rate : 0;
    AddUsage(ms);
  });
}

void Charging::AddUsage(qint64 ms) {
  // The bytes of a request, and their fees, go with its first piece only.
  const qint64 sent = bytesPending_ ? sent_ : 0;
  const qint64 recvd = bytesPending_ ? recvd_ : 0;
  bytesPending_ = false;
  // Time rates are per hour: 1800000 ms at address rate 200, in a zone of fee 300 and rate 2, cost
  // (1800 x 200 + 1800 x 300 x 2) / 3600 = 400.
  const double secs = ms / 1000.0;
  const double timeFee =
      (secs * ctx_.AddrTimeRate + secs * ctx_.ZoneTimeFee * ctx_.ZoneRate) / 3600;
  // Without bytes the byte terms are 0 and leave the sum as it is.
  const double fee = sent == 0 && recvd == 0
                         ? timeFee
                         : bytesTimesRate(ctx_.RecvdRate, recvd) / 1000000 +
                               bytesTimesRate(ctx_.SendRate, sent) / 1000000 + timeFee;
  users_.add(ctx_.ZoneClass, ms, sent, recvd, fee);
}

UserAccumulator Charging::takeUsers() {
  UserAccumulator taken = std::move(users_);
  users_ = UserAccumulator(tariff_->groups());
  return taken;
}

void Charging::chargeRecords(LogSource& source, qint64 total, ScanResult& counts,
                             const ScanProgress& progress) {
  LogRecord rec;
  DateReader dates;
  while (source.next(rec)) {
    ++counts.read;
    if (progress && (counts.read & 0x3fff) == 0) progress(counts.read, total);

    double date = 0;
    double time = 0;
    qint64 tod = 0;
    if (!dates.read(rec.date, &date) || !logTime(rec.time.text, rec.time.size, &time, &tod)) {
      ++counts.skipped;
      continue;
    }
    const double key = periodKey(date, time);
    // A record exactly on either bound is left out, and counts in read alone.
    if (!(period_.start < key && key < period_.end)) continue;

    const auto connect = connectMs(rec.connect);
    const auto sent = byteCount(rec.sent);
    const auto recvd = byteCount(rec.recvd);
    if (!connect || !sent || !recvd || rec.address.isNull()) {
      ++counts.skipped;
      continue;
    }

    // Counted before the lookup, so notFound is a part of matched: a run whose addresses all miss
    // still ends as Matched.
    ++counts.matched;
    if (!FindIPZone(rec.address.text, rec.address.size)) {
      ++counts.notFound;
      continue;
    }
    ctx_.LogTime = time;
    // A Null name has no text; an empty name has an empty one.
    chargeRequest(rec.user.isNull() ? nullptr : rec.user.text, rec.user.size, *sent, *recvd,
                  *connect, tod);
  }
  // Reports the records since the last multiple of 16384; a total given too low, such as 0, is
  // raised to the count.
  if (progress) progress(counts.read, std::max(total, counts.read));
}

}  // namespace qiv
