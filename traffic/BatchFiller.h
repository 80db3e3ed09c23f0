#pragma once

#include <algorithm>
#include <memory>
#include <string_view>

#include "traffic/BatchQueue.h"
#include "traffic/TrafficBatch.h"

namespace qiv::traffic {

// Fills batches for the stages: one filler per connection, each with a few
// batches of its own that come back to it when the last stage is done.
class BatchFiller {
 public:
  BatchFiller(CountingThreads& threads, BatchQueue& out, int number);
  BatchQueue& pool() { return pool_; }

  // A batch to fill as the given part of a stretch; false when the report
  // has stopped.
  bool begin(qint64 stretch, int part);
  void add(int day, int secs, std::string_view user, bool nullUser, std::string_view host,
           bool denied, qint64 connect, qint64 sent, qint64 recvd) {
    TrafficRecord x;
    x.denied = denied;
    if (!denied) {
      x.connect = connect;
      x.sent = sent;
      x.recvd = recvd;
    }
    x.day = day;
    x.hour = quint8(std::clamp(secs / 3600, 0, 23));
    x.nullUser = nullUser;
    x.hostHash = nameHash(host);
    x.hostAt = quint32(batch_->text.size());
    x.hostLen = quint32(host.size());
    batch_->text.append(host);
    if (!nullUser) {
      x.userHash = nameHash(user);
      x.userAt = quint32(batch_->text.size());
      x.userLen = quint32(user.size());
      batch_->text.append(user);
    }
    batch_->recs.push_back(x);
  }
  bool full() const { return batch_->recs.size() >= kRecords; }
  void end(bool last);

 private:
  static constexpr size_t kRecords = 4096;

  BatchQueue& out_;
  BatchQueue pool_;
  int number_;
  std::unique_ptr<TrafficBatch> batch_;
};

}  // namespace qiv::traffic
