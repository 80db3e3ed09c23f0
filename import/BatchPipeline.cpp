/*
 * Runs the BatchReader on a second thread and hands its batches over in order. push() waits while
 * two batches are queued, next() while there are none. The thread ends after the last batch, so
 * another next() after that one would wait forever.
 */
#include "import/BatchPipeline.h"

namespace qiv {

BatchPipeline::BatchPipeline(BatchReader& reader, std::function<int64_t()> lines, size_t bytes)
    : reader_(reader), lines_(std::move(lines)), bytes_(bytes), thread_([this] { read(); }) {}

BatchPipeline::~BatchPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // Waits for a batch still being read; stop_ then makes push() refuse it.
  thread_.join();
}

std::unique_ptr<LineBatch> BatchPipeline::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !queue_.empty(); });
  std::unique_ptr<LineBatch> b = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return b;
}

bool BatchPipeline::push(std::unique_ptr<LineBatch> b) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stop_ || queue_.size() < 2; });
  if (stop_) return false;
  queue_.push_back(std::move(b));
  changed_.notify_all();
  return true;
}

void BatchPipeline::read() {
  while (true) {
    std::unique_ptr<LineBatch> b = reader_.next(lines_(), bytes_);
    // Read before the move below, which leaves b null.
    const bool last = b->last;
    if (!push(std::move(b)) || last) return;
  }
}

}  // namespace qiv
