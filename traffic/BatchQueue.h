#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "traffic/TrafficBatch.h"

namespace qiv::traffic {

class CountingThreads;

// A queue of batches between two threads. With `ordered` the batches are
// handed out in the order of the log, whichever reader filled them first.
class BatchQueue {
 public:
  explicit BatchQueue(CountingThreads& threads, bool ordered = false)
      : threads_(threads), ordered_(ordered) {}
  void push(std::unique_ptr<TrafficBatch> b);
  // The next batch; nothing at the end or when the report has stopped.
  std::unique_ptr<TrafficBatch> pop();
  void close();
  void wake() { cv_.notify_all(); }

 private:
  CountingThreads& threads_;
  const bool ordered_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<TrafficBatch>> q_;
  qint64 nextStretch_ = 0;
  int nextPart_ = 0;
  bool closed_ = false;
};

}  // namespace qiv::traffic
