#pragma once

#include <QtGlobal>
#include <algorithm>
#include <bit>
#include <vector>

#include "traffic/TrafficBatch.h"

namespace qiv::traffic {

// Numbers of names by the names' hashes, open addressing. A slot holds the
// upper half of the hash beside the number, so that a probe past another
// name does not have to look at that name.
class HashSlots {
 public:
  size_t size() const { return slots_.size(); }

  // The first number on the hash's path whose tag matches and that
  // `same(number)` takes; kNoNumber when the path ends first.
  template <class Same>
  quint32 find(quint64 h, Same same) const {
    if (slots_.empty()) return kNoNumber;
    const size_t mask = slots_.size() - 1;
    const quint32 tag = quint32(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const quint64 slot = slots_[i];
      if (slot == kEmpty) return kNoNumber;
      const quint32 id = quint32(slot);
      if (quint32(slot >> 32) == tag && same(id)) return id;
    }
  }
  // A hint for the memory: the first slot of a hash.
  void prefetch(quint64 h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
  }
  // Puts a number on its hash's path: its first empty slot.
  void place(quint64 h, quint32 id) {
    const size_t mask = slots_.size() - 1;
    size_t i = h & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = (h >> 32) << 32 | id;
  }
  // Empties the table to at least `count` slots, a power of two.
  void reset(size_t count) { slots_.assign(std::bit_ceil(std::max<size_t>(count, 16)), kEmpty); }

 private:
  static constexpr quint64 kEmpty = ~quint64(0);
  std::vector<quint64> slots_;
};

}  // namespace qiv::traffic
