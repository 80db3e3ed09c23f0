#include "billing/ZoneSplit.h"

namespace qiv {

ZonePiece firstPiece(const std::vector<Zone>& zones, qint64 start, qint64 end) {
  // The last zone that holds the start wins.
  const Zone* zone = nullptr;
  for (const Zone& z : zones) {
    if (z.startMs <= start && start <= z.endMs) zone = &z;
  }
  // The next zone that starts inside the piece, or its end. A zone that
  // ends at the start leaves a gap only when no zone goes on past it;
  // otherwise the rest is that zone's.
  qint64 next = end;
  if (!zone || zone->endMs <= start) {
    bool goesOn = false;
    for (const Zone& z : zones) goesOn = goesOn || (z.startMs <= start && start < z.endMs);
    for (const Zone& z : zones) {
      if (!goesOn && z.startMs > start && z.startMs < next) next = z.startMs;
    }
  }
  // A gap, also the one right after the end of a zone: up to the next
  // zone's start at no zone fee.
  if (!zone || (zone->endMs <= start && next < end)) return {nullptr, next};
  // The piece ends inside the zone, or the zone ends where the piece starts
  // (its last second, or a shared boundary) and no other zone starts before
  // the piece ends: the rest is the zone's.
  if (end <= zone->endMs || zone->endMs <= start) return {zone, end};
  return {zone, zone->endMs};
}

}  // namespace qiv
