/*
 * Shares the pieces of an open log among threads, and picks how many connections to ask for by
 * default. Threads draw piece numbers from one atomic counter, so whichever is free takes the
 * next. A failure on one thread sets a shared flag that ends the other loops after their current
 * piece, and the calling thread rethrows the first error after the joins.
 */
#include "billing/LogSnapshot.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "store/Settings.h"

namespace qiv {

int defaultConnections() {
  bool ok = false;
  const int set = ReadSetting(QStringLiteral("qiv"), QStringLiteral("system"),
                              QStringLiteral("Connections"), QString())
                      .trimmed()
                      .toInt(&ok);
  // Text that is no number, and numbers out of range such as 0 or 65, fall through to the
  // machine's count: 16 threads give 4.
  if (ok && set >= 1 && set <= 64) return set;
  return std::clamp(QThread::idealThreadCount(), 1, 4);
}

void runPieces(LogSnapshot& log, const std::function<void(int piece, int connection)>& work,
               const std::function<void()>& tick) {
  const int connections = log.connections();
  const int pieces = log.pieces();
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::mutex m;
  std::condition_variable changed;
  std::exception_ptr error;
  // Guarded by m. The calling thread is not counted, so with one connection this starts at 0 and
  // tick is not called.
  int running = connections - 1;
  const auto fail = [&](std::exception_ptr e) {
    const std::lock_guard lock(m);
    if (!error) error = std::move(e);
    stop = true;
  };
  const auto pieceLoop = [&](int connection) {
    while (!stop) {
      const int p = next++;
      if (p >= pieces) return;
      try {
        work(p, connection);
      } catch (...) {
        fail(std::current_exception());
      }
    }
  };
  std::vector<std::thread> threads;
  // Every thread is joined before this returns or throws.
  struct Joiner {
    std::vector<std::thread>& threads;
    std::atomic<bool>& stop;
    ~Joiner() {
      // Matters when starting a thread throws: those already begun stop after their current piece
      // instead of reading on.
      stop = true;
      for (std::thread& t : threads) {
        if (t.joinable()) t.join();
      }
    }
  } joiner{threads, stop};
  for (int c = 1; c < connections; ++c) {
    threads.emplace_back([&, c] {
      pieceLoop(c);
      {
        const std::lock_guard lock(m);
        --running;
      }
      changed.notify_all();
    });
  }
  pieceLoop(0);
  for (;;) {
    {
      std::unique_lock lock(m);
      if (changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return running == 0; })) {
        break;
      }
    }
    if (!tick || stop) continue;
    try {
      tick();
    } catch (...) {
      fail(std::current_exception());
    }
  }
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace qiv
