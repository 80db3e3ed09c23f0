#pragma once

#include <QtGlobal>
#include <algorithm>
#include <vector>

namespace qiv {

// The address range index: finds the first range, in the order given, that
// holds an address. The address line is cut where any range starts or ends;
// every address of a piece lies in the same ranges as the piece's first one,
// so each piece keeps its winner and a lookup is a binary search.
template <typename Key>
class RangeIndex {
 public:
  struct Bounds {
    Key lo;
    Key hi;
  };

  // The ranges in priority order; a range with lo > hi holds no address.
  void build(const std::vector<Bounds>& ranges);

  // The position of the first range that holds the key, or -1.
  int find(Key key) {
    if (lastFirst_ <= key && key <= lastLast_ && lastValid_) return lastRange_;
    // The last piece that starts at or before the key; the first starts at 0.
    // Without branches: the comparisons go either way at random.
    const Key* piece = start_.data();
    size_t len = start_.size();
    while (len > 1) {
      const size_t half = len / 2;
      piece = piece[half] <= key ? piece + half : piece;
      len -= half;
    }
    const size_t s = size_t(piece - start_.data());
    // The piece of the address before: logs name the same host many times
    // in a row.
    lastFirst_ = *piece;
    lastLast_ = s + 1 < start_.size() ? start_[s + 1] - 1 : ~Key(0);
    lastRange_ = range_[s];
    lastValid_ = true;
    return lastRange_;
  }

  size_t pieces() const { return start_.size(); }

 private:
  std::vector<Key> start_;
  std::vector<int> range_;
  Key lastFirst_ = 0;
  Key lastLast_ = 0;
  int lastRange_ = -1;
  bool lastValid_ = false;
};

template <typename Key>
void RangeIndex<Key>::build(const std::vector<Bounds>& ranges) {
  start_.assign(1, Key(0));
  for (const Bounds& r : ranges) {
    if (r.lo > r.hi) continue;
    start_.push_back(r.lo);
    if (r.hi < ~Key(0)) start_.push_back(r.hi + 1);
  }
  std::sort(start_.begin(), start_.end());
  start_.erase(std::unique(start_.begin(), start_.end()), start_.end());
  range_.assign(start_.size(), -1);
  lastValid_ = false;
  for (size_t s = 0; s < start_.size(); ++s) {
    const Key a = start_[s];
    for (size_t i = 0; i < ranges.size(); ++i) {
      if (ranges[i].lo <= a && a <= ranges[i].hi) {
        range_[s] = int(i);
        break;
      }
    }
  }
}

}  // namespace qiv
