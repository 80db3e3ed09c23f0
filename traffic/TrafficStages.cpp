/*
 * Runs each batch of records through a chain of four threads: all sites, the even-numbered users'
 * sites, the odd-numbered users' sites, then the totals. A batch is moved from queue to queue, so
 * no two stages work on it at once. Closing the input ends the threads one after another.
 */
#include "traffic/TrafficStages.h"

#include "traffic/BatchFiller.h"
#include "traffic/CountingThreads.h"

namespace qiv::traffic {

TrafficStages::TrafficStages(CountingThreads& threads, const TrafficLimits& limits)
    : sites(limits),
      userSites{UserSiteStage(limits, 0, 2), UserSiteStage(limits, 1, 2)},
      totals(limits),
      threads_(threads),
      toSites_(threads, true),
      toUserSites_(threads),
      toOtherUserSites_(threads),
      toTotals_(threads) {
  threads.watch(toSites_);
  threads.watch(toUserSites_);
  threads.watch(toOtherUserSites_);
  threads.watch(toTotals_);
}

void TrafficStages::start(std::vector<BatchFiller*> fillers) {
  // Set before the threads start, since the last one reads it without a lock.
  fillers_ = std::move(fillers);
  threads_.start([this] {
    while (auto b = toSites_.pop()) {
      sites.add(*b);
      toUserSites_.push(std::move(b));
    }
    toUserSites_.close();
  });
  threads_.start([this] {
    while (auto b = toUserSites_.pop()) {
      userSites[0].add(*b);
      toOtherUserSites_.push(std::move(b));
    }
    toOtherUserSites_.close();
  });
  threads_.start([this] {
    while (auto b = toOtherUserSites_.pop()) {
      userSites[1].add(*b);
      toTotals_.push(std::move(b));
    }
    toTotals_.close();
  });
  threads_.start([this] {
    while (auto b = toTotals_.pop()) {
      totals.add(*b);
      // The owner is read before the batch is cleared and moved, and the batch goes back empty to
      // the filler it came from.
      BatchFiller* owner = fillers_[size_t(b->owner)];
      b->clear();
      owner->pool().push(std::move(b));
    }
  });
}

}  // namespace qiv::traffic
