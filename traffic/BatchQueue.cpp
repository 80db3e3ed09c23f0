/*
 * Hands batches from thread to thread by ownership, with the queue and its sequence counters
 * guarded by one mutex. pop() looks at the stop flag first, so a stopped report leaves queued
 * batches behind.
 */
#include "traffic/BatchQueue.h"

#include <algorithm>

#include "traffic/CountingThreads.h"

namespace qiv::traffic {

void BatchQueue::push(std::unique_ptr<TrafficBatch> b) {
  {
    const std::lock_guard lock(m_);
    q_.push_back(std::move(b));
  }
  cv_.notify_all();
}

std::unique_ptr<TrafficBatch> BatchQueue::pop() {
  std::unique_lock lock(m_);
  for (;;) {
    if (threads_.stopped) return nullptr;
    if (ordered_) {
      // Part 1 of stretch 0 stays queued until part 0 is taken; if part 1 is the last, stretch 1
      // part 0 comes next.
      const auto it = std::find_if(q_.begin(), q_.end(), [this](const auto& b) {
        return b->stretch == nextStretch_ && b->part == nextPart_;
      });
      if (it != q_.end()) {
        auto b = std::move(*it);
        q_.erase(it);
        if (b->last) {
          ++nextStretch_;
          nextPart_ = 0;
        } else {
          ++nextPart_;
        }
        return b;
      }
    } else if (!q_.empty()) {
      auto b = std::move(q_.front());
      q_.pop_front();
      return b;
    }
    // Tested after the search, so batches pushed before close() are still handed out.
    if (closed_) return nullptr;
    cv_.wait(lock);
  }
}

void BatchQueue::close() {
  {
    const std::lock_guard lock(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace qiv::traffic
