#pragma once

#include <QtGlobal>
#include <vector>

namespace qiv {

// The time zone split: a request's connection time cut into pieces, each
// charged in one zone of its address's class or in a gap between zones.
// Times are milliseconds since midnight.

inline constexpr qint64 kDayMs = 86'400'000;
// 23:59:59, the latest end a zone can have.
inline constexpr qint64 kLastSecondMs = kDayMs - 1000;

// A zone of TimeZone2: start and end as times of day, its fee and rate.
struct Zone {
  qint64 startMs;
  qint64 endMs;
  qint32 timeFee;
  qint32 rate;
};

// The first piece of the part [start, end) of a request: the zone it is
// charged in (nullptr for a gap) and where the piece ends (at most end).
struct ZonePiece {
  const Zone* zone;
  qint64 until;
};
ZonePiece firstPiece(const std::vector<Zone>& zones, qint64 start, qint64 end);

// Cuts the part of `length` ms that ends at `end` into pieces, in order,
// calling piece(zone, ms) for each.
template <typename Piece>
void splitPart(const std::vector<Zone>& zones, qint64 length, qint64 end, Piece&& piece) {
  qint64 start = end - length;
  for (;;) {
    const ZonePiece p = firstPiece(zones, start, end);
    piece(p.zone, p.until - start);
    if (p.until >= end) return;
    start = p.until;
  }
}

// Cuts a request of `ms` ms that ended at the time of day `tod` into parts:
// whole days first, each a part that ends at 24:00; then, when it began
// before midnight, the part before midnight and the part after it.
template <typename Part>
void splitRequest(qint64 ms, qint64 tod, Part&& part) {
  if (ms > kDayMs) {
    const qint64 days = ms / kDayMs;
    for (qint64 i = 0; i < days; ++i) part(kDayMs, kDayMs);
    ms -= days * kDayMs;
  }
  if (ms > tod) {
    part(ms - tod, kDayMs);
    part(tod, tod);
  } else {
    part(ms, tod);
  }
}

}  // namespace qiv
