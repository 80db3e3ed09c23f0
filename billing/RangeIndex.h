#pragma once

#include <QtGlobal>
#include <algorithm>
#include <vector>

namespace qiv {

// The address range index: finds the first range, in the order given, that
// holds an address. The address line is cut where any range starts or ends;
// every address of a piece lies in the same ranges as the piece's first one,
// so each piece keeps its winner (built in O(n log n) for n ranges) and a
// lookup is a binary search.
template <typename Key>
class RangeIndex {
 public:
  struct Bounds {
    Key lo;
    Key hi;
  };

  // The ranges in priority order; a range with lo > hi holds no address.
  void build(const std::vector<Bounds>& ranges);

  // The piece of the lookup before, kept by each reader of a shared index:
  // logs name the same host many times in a row.
  struct Last {
    Key first = 0;
    Key last = 0;
    int range = -1;
    bool valid = false;
  };

  // The position of the first range that holds the key, or -1.
  int find(Key key, Last& before) const {
    if (before.valid && before.first <= key && key <= before.last) return before.range;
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
    before.first = *piece;
    before.last = s + 1 < start_.size() ? start_[s + 1] - 1 : ~Key(0);
    before.range = range_[s];
    before.valid = true;
    return before.range;
  }

  size_t pieces() const { return start_.size(); }

 private:
  std::vector<Key> start_;
  std::vector<int> range_;
};

template <typename Key>
void RangeIndex<Key>::build(const std::vector<Bounds>& ranges) {
  // A sweep along the address line: the ranges sorted by their first
  // address once; at each cut the ranges begun so far wait in a heap by
  // position, and those that ended before the cut leave it when they come to
  // its top. The top is then the first range that holds the cut.
  std::vector<int> byLo;
  byLo.reserve(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].lo <= ranges[i].hi) byLo.push_back(int(i));
  }
  std::sort(byLo.begin(), byLo.end(),
            [&](int a, int b) { return ranges[size_t(a)].lo < ranges[size_t(b)].lo; });
  std::vector<Key> cuts;
  cuts.reserve(byLo.size() * 2 + 1);
  cuts.push_back(Key(0));
  for (int i : byLo) {
    cuts.push_back(ranges[size_t(i)].lo);
    if (ranges[size_t(i)].hi < ~Key(0)) cuts.push_back(ranges[size_t(i)].hi + 1);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  start_.clear();
  range_.clear();
  std::vector<int> heap;  // a min-heap of positions
  const auto later = [](int a, int b) { return a > b; };
  size_t next = 0;
  for (const Key a : cuts) {
    while (next < byLo.size() && ranges[size_t(byLo[next])].lo <= a) {
      heap.push_back(byLo[next++]);
      std::push_heap(heap.begin(), heap.end(), later);
    }
    while (!heap.empty() && ranges[size_t(heap.front())].hi < a) {
      std::pop_heap(heap.begin(), heap.end(), later);
      heap.pop_back();
    }
    const int winner = heap.empty() ? -1 : heap.front();
    // Neighbouring pieces with the same winner are one piece.
    if (!range_.empty() && range_.back() == winner) continue;
    start_.push_back(a);
    range_.push_back(winner);
  }
}

}  // namespace qiv
