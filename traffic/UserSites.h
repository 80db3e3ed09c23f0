#pragma once

#include <QtGlobal>
#include <algorithm>
#include <bit>
#include <vector>

#include "traffic/TrafficBatch.h"
#include "traffic/TrafficReport.h"

namespace qiv::traffic {

// One user's sites: their numbers and counts, open addressing in one vector.
class UserSites {
 public:
  struct Entry {
    quint32 id = kNoNumber;
    Counts c;
  };
  size_t size() const { return used_; }
  void prefetch(quint32 id) const {
    if (!table_.empty()) __builtin_prefetch(&table_[mix(id) & (table_.size() - 1)]);
  }
  // The entry of a site, added when new (*added tells).
  Counts& at(quint32 id, bool* added) {
    if ((used_ + 1) * 2 > table_.size()) grow(std::max<size_t>(16, table_.size() * 2));
    const size_t mask = table_.size() - 1;
    size_t i = mix(id) & mask;
    while (table_[i].id != kNoNumber && table_[i].id != id) i = (i + 1) & mask;
    *added = table_[i].id == kNoNumber;
    if (*added) {
      table_[i].id = id;
      ++used_;
    }
    return table_[i].c;
  }
  std::vector<Entry> entries() const {
    std::vector<Entry> out;
    out.reserve(used_);
    for (const Entry& e : table_) {
      if (e.id != kNoNumber) out.push_back(e);
    }
    return out;
  }
  // The table keeps its size: a user's sites are cut back to grow again.
  void assign(const std::vector<Entry>& entries) {
    table_.assign(std::max({size_t(16), std::bit_ceil(entries.size() * 2 + 1), table_.size()}),
                  Entry{});
    used_ = 0;
    bool added = false;
    for (const Entry& e : entries) at(e.id, &added) = e.c;
  }

 private:
  static size_t mix(quint32 id) { return size_t(id) * 0x9e3779b97f4a7c15ULL >> 20; }
  void grow(size_t n) {
    std::vector<Entry> old = std::move(table_);
    table_.assign(n, Entry{});
    used_ = 0;
    bool added = false;
    for (const Entry& e : old) {
      if (e.id != kNoNumber) at(e.id, &added) = e.c;
    }
  }
  std::vector<Entry> table_;
  size_t used_ = 0;
};

}  // namespace qiv::traffic
