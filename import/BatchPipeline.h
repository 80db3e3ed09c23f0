#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "import/BatchReader.h"
#include "import/LineBatch.h"

namespace qiv {

// Reads a log's batches in a thread of its own while the batches before are
// written: at most two batches wait, so memory stays flat whatever the log's
// length.
class BatchPipeline {
 public:
  // `lines` gives each batch's length when it is begun, on the reading
  // thread.
  BatchPipeline(BatchReader& reader, std::function<int64_t()> lines, size_t bytes);
  ~BatchPipeline();
  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;

  std::unique_ptr<LineBatch> next();

 private:
  bool push(std::unique_ptr<LineBatch> b);
  void read();

  BatchReader& reader_;
  std::function<int64_t()> lines_;
  size_t bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<LineBatch>> queue_;
  bool stop_ = false;
  std::thread thread_;  // last: it starts when the rest is ready
};

}  // namespace qiv
