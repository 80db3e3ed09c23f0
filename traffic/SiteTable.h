#pragma once

#include <QtGlobal>
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "traffic/TrafficBatch.h"
#include "traffic/TrafficReport.h"

namespace qiv::traffic {

// A site's name is kept beside its counts when it is short, as most host
// names are: finding a site then touches one place in memory, not two.
class SiteName {
 public:
  explicit SiteName(std::string_view s) : len_(quint32(s.size())) {
    if (s.size() <= sizeof short_) {
      std::memcpy(short_, s.data(), s.size());
    } else {
      long_.assign(s);
    }
  }
  std::string_view view() const {
    return len_ <= sizeof short_ ? std::string_view(short_, len_) : std::string_view(long_);
  }

 private:
  quint32 len_;
  char short_[36];
  std::string long_;
};

struct Site {
  quint64 hash = 0;
  Counts c;
  SiteName name;
  std::string_view host() const { return name.view(); }
};

// Sites by name, open addressing over their numbers. A slot holds the upper
// half of the name's hash beside the number, so that a probe past another
// site does not have to look at that site.
class SiteTable {
 public:
  std::vector<Site> sites;

  quint32 find(std::string_view host, quint64 h) const {
    if (slots_.empty()) return kNoNumber;
    const size_t mask = slots_.size() - 1;
    const quint32 tag = quint32(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const quint64 slot = slots_[i];
      if (slot == kEmpty) return kNoNumber;
      const quint32 id = quint32(slot);
      if (quint32(slot >> 32) == tag && sites[id].host() == host) return id;
    }
  }
  // Hints for the memory: the slot of a hash, the site in the first slot
  // whose tag matches (perhaps not the right one), and the site itself.
  void prefetchSlot(quint64 h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
  }
  quint32 peek(quint64 h) const {
    if (slots_.empty()) return kNoNumber;
    const size_t mask = slots_.size() - 1;
    const quint32 tag = quint32(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const quint64 slot = slots_[i];
      if (slot == kEmpty) return kNoNumber;
      if (quint32(slot >> 32) == tag) return quint32(slot);
    }
  }
  void prefetchSite(quint32 id) const {
    const char* p = reinterpret_cast<const char*>(&sites[id]);
    __builtin_prefetch(p);
    __builtin_prefetch(p + sizeof(Site) - 1);
  }
  quint32 add(std::string_view host, quint64 h) {
    if ((sites.size() + 1) * 2 > slots_.size()) rebuild(std::max<size_t>(1024, slots_.size() * 2));
    sites.push_back(Site{h, {}, SiteName(host)});
    place(quint32(sites.size() - 1));
    return quint32(sites.size() - 1);
  }
  // After sites were taken out of the vector. The number of slots: a power
  // of two.
  void rebuild(size_t count) {
    slots_.assign(std::bit_ceil(std::max<size_t>(count, 16)), kEmpty);
    for (quint32 id = 0; id < sites.size(); ++id) place(id);
  }

 private:
  static constexpr quint64 kEmpty = ~quint64(0);
  void place(quint32 id) {
    const size_t mask = slots_.size() - 1;
    const quint64 h = sites[id].hash;
    size_t i = h & mask;
    while (slots_[i] != kEmpty) i = (i + 1) & mask;
    slots_[i] = (h >> 32) << 32 | id;
  }
  std::vector<quint64> slots_;
};

}  // namespace qiv::traffic
