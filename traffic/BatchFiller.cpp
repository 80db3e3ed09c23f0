/*
 * Lends out a filler's own eight batches: begin() waits for a free one and must return true before
 * add() or end(), and end() gives it away, leaving batch_ null until the next begin().
 */
#include "traffic/BatchFiller.h"

#include "traffic/CountingThreads.h"

namespace qiv::traffic {

BatchFiller::BatchFiller(CountingThreads& threads, BatchQueue& out, int number)
    : out_(out), pool_(threads), number_(number) {
  // Puts the pool among the queues that fail() notifies.
  threads.watch(pool_);
  for (int i = 0; i < 8; ++i) pool_.push(std::make_unique<TrafficBatch>());
}

bool BatchFiller::begin(qint64 stretch, int part) {
  batch_ = pool_.pop();
  if (!batch_) return false;
  batch_->stretch = stretch;
  batch_->part = part;
  batch_->owner = number_;
  return true;
}

void BatchFiller::end(bool last) {
  batch_->last = last;
  out_.push(std::move(batch_));
}

}  // namespace qiv::traffic
