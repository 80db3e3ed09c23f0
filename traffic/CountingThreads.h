#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qiv::traffic {

class BatchQueue;

// The threads of one report and what they share: the first error stops
// them all and is thrown once they have ended.
class CountingThreads {
 public:
  std::atomic<bool> stopped{false};

  void fail(std::exception_ptr e);
  void watch(BatchQueue& q) { queues_.push_back(&q); }
  void rethrow() {
    if (error_) std::rethrow_exception(error_);
  }
  // Runs f in a thread whose error stops the report.
  void start(std::function<void()> f);
  void join();

 private:
  std::mutex m_;
  std::exception_ptr error_;
  std::vector<BatchQueue*> queues_;
  std::vector<std::thread> threads_;
};

}  // namespace qiv::traffic
