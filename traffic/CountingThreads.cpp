/*
 * Runs the report's threads and keeps the first exception for rethrow(), which belongs after
 * join(). Queues have to be watched before threads start, since fail() walks the list without the
 * lock.
 */
#include "traffic/CountingThreads.h"

#include "traffic/BatchQueue.h"

namespace qiv::traffic {

void CountingThreads::fail(std::exception_ptr e) {
  {
    const std::lock_guard lock(m_);
    if (!error_) error_ = std::move(e);
  }
  stopped = true;
  for (BatchQueue* q : queues_) q->wake();
}

void CountingThreads::start(std::function<void()> f) {
  threads_.emplace_back([this, f = std::move(f)] {
    try {
      f();
    } catch (...) {
      // An exception leaving a std::thread function would terminate the process.
      fail(std::current_exception());
    }
  });
}

void CountingThreads::join() {
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

}  // namespace qiv::traffic
