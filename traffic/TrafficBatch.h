#pragma once

#include <QtGlobal>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "traffic/TrafficReport.h"

namespace qiv::traffic {

// The number of no user or site yet.
constexpr quint32 kNoNumber = 0xffffffffu;

// A quick hash of a name: eight bytes at a time, then a final mix.
inline quint64 nameHash(std::string_view s) {
  quint64 h = 0x9e3779b97f4a7c15ULL ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    quint64 w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  quint64 w = 0;
  std::memcpy(&w, s.data() + i, s.size() - i);
  h ^= w;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

// A record as a reader hands it on. Its host and user name are bytes of the
// batch's text; the user and site numbers are given by the first stage.
struct TrafficRecord {
  qint64 connect = 0;
  qint64 sent = 0;
  qint64 recvd = 0;
  quint64 hostHash = 0;
  quint64 userHash = 0;
  quint32 hostAt = 0;
  quint32 hostLen = 0;
  quint32 userAt = 0;
  quint32 userLen = 0;
  quint32 user = kNoNumber;
  quint32 site = kNoNumber;
  qint32 day = 0;
  quint8 hour = 0;
  bool denied = false;
  bool nullUser = false;
};

// One more request in the counts: a denied one moved no bytes and took no
// time that counts.
inline void addTo(Counts& c, const TrafficRecord& x) {
  c.requests += 1;
  if (x.denied) {
    c.denied += 1;
  } else {
    c.recvd += x.recvd;
    c.sent += x.sent;
    c.connectMs += x.connect;
  }
}

// The sites kept were numbered anew before record `before` of a batch:
// map[old number] is the new one, or kNoNumber for a site dropped.
struct SiteRenumbering {
  size_t before = 0;
  std::shared_ptr<const std::vector<quint32>> map;
};

// Records of the log on their way through the stages.
struct TrafficBatch {
  // The place of the batch in the log: the part-th of a stretch of rows,
  // the last of its stretch or not.
  qint64 stretch = 0;
  int part = 0;
  bool last = true;
  int owner = 0;  // the reader it goes back to
  std::vector<TrafficRecord> recs;
  std::string text;
  std::vector<SiteRenumbering> renumberings;
  std::string_view host(const TrafficRecord& x) const {
    return std::string_view(text.data() + x.hostAt, x.hostLen);
  }
  std::string_view user(const TrafficRecord& x) const {
    return std::string_view(text.data() + x.userAt, x.userLen);
  }
  void clear() {
    recs.clear();
    text.clear();
    renumberings.clear();
  }
};

}  // namespace qiv::traffic
