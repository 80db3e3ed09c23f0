#pragma once

#include <QtGlobal>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "traffic/HashSlots.h"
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

// Sites by name.
class SiteTable {
 public:
  std::vector<Site> sites;

  quint32 find(std::string_view host, quint64 h) const {
    return slots_.find(h, [&](quint32 id) { return sites[id].host() == host; });
  }
  // Hints for the memory: the slot of a hash, the site in the first slot
  // whose tag matches (perhaps not the right one), and the site itself.
  void prefetchSlot(quint64 h) const { slots_.prefetch(h); }
  quint32 peek(quint64 h) const {
    return slots_.find(h, [](quint32) { return true; });
  }
  void prefetchSite(quint32 id) const {
    const char* p = reinterpret_cast<const char*>(&sites[id]);
    __builtin_prefetch(p);
    __builtin_prefetch(p + sizeof(Site) - 1);
  }
  quint32 add(std::string_view host, quint64 h) {
    if ((sites.size() + 1) * 2 > slots_.size()) rebuild(std::max<size_t>(1024, slots_.size() * 2));
    sites.push_back(Site{h, {}, SiteName(host)});
    const auto id = quint32(sites.size() - 1);
    slots_.place(h, id);
    return id;
  }
  // After sites were taken out of the vector.
  void rebuild(size_t count) {
    slots_.reset(count);
    for (quint32 id = 0; id < sites.size(); ++id) slots_.place(sites[id].hash, id);
  }

 private:
  HashSlots slots_;
};

}  // namespace qiv::traffic
