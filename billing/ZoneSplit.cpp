#include "billing/ZoneSplit.h"

namespace qiv {

ZonePiece firstPiece(const std::vector<Zone>& zones, qint64 start, qint64 end) {
  // The last zone that holds the start wins; but one that ends right at the
  // start, while the piece runs on, has no time left to give: then the last
  // zone holding the start that goes on past it wins, if any.
  const Zone* found = nullptr;
  const Zone* goesOn = nullptr;
  for (const Zone& z : zones) {
    if (z.startMs <= start && start <= z.endMs) {
      found = &z;
      if (z.endMs > start) goesOn = &z;
    }
  }
  // The day's last second belongs to the zone that ends at 23:59:59 (an end
  // of "2400" or "*"): no zone can go on past it.
  const Zone* zone = found;
  if (found && found->endMs <= start && end > start && found->endMs != kLastSecondMs) {
    zone = goesOn;
  }
  if (!zone) {
    // A gap: up to the next zone's start at no zone fee.
    qint64 next = end;
    for (const Zone& z : zones) {
      if (z.startMs > start && z.startMs < next) next = z.startMs;
    }
    return {nullptr, next};
  }
  // The piece ends inside the zone (or has no length, or is the last second).
  if (end <= zone->endMs || zone->endMs <= start) return {zone, end};
  return {zone, zone->endMs};
}

}  // namespace qiv
