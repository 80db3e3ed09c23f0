#include "billing/PartedScan.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "billing/SqliteLogSource.h"
#include "store/Database.h"
#include "store/Prompter.h"

namespace qiv {

namespace {

// Thrown inside a part's thread to stop it early.
struct Stopped {};

// A part of the run: its rows, read on a connection of its own (the first
// part on the run's), charged by a computation of its own.
struct Part {
  Part(Database& main, const FeeComputation& mainFc, bool ownConnection)
      : own(ownConnection
                ? std::optional<Database>(Database::open(main.path(), Database::Mode::ReadOnly))
                : std::nullopt),
        source(own ? *own : main),
        fc(own ? *own : main, mainFc.period(), prompter) {
    fc.copyTables(mainFc);
    source.holdState();
  }

  std::optional<Database> own;
  SqliteLogSource source;
  // Records in no range are only counted here, and told once the parts
  // are merged.
  SilentPrompter prompter;
  FeeComputation fc;
  qint64 total = 0;
  ScanResult result;
  std::exception_ptr error;
  std::atomic<qint64> read{0};
};

int partsFor(qint64 records) {
  const qint64 byRecords = records / kPartRecords;
  const int threads = std::max(1, QThread::idealThreadCount());
  return int(std::clamp<qint64>(byRecords, 1, std::min(threads, kMostParts)));
}

// The parts, the first on the run's connection, the others each on a
// connection of its own whose read transaction is taken in the state of
// the file that source sees; none when that state cannot be held.
std::vector<std::unique_ptr<Part>> openParts(FeeComputation& fc, Database& db,
                                             SqliteLogSource& source, int n) {
  std::vector<std::unique_ptr<Part>> parts;
  source.holdState();
  // The write lock keeps every other writer out while the parts take their
  // read transactions. SQLite grants it only while the state that source
  // sees is the newest (else it answers busy).
  try {
    Transaction hold(db);
    const qint64 span = source.rowSpan();
    for (int i = 0; i < n; ++i) {
      parts.push_back(std::make_unique<Part>(db, fc, i > 0));
      // The file at the path is the run's (not one put in its place since).
      if (parts.back()->source.rowSpan() != span) return {};
    }
  } catch (const Error&) {
    parts.clear();
  }
  return parts;
}

// Charges a part's records; an error is kept for the caller.
void charge(Part& p, const std::atomic<bool>& stop, const std::function<void()>& tell = {}) {
  try {
    ScanHooks partHooks;
    partHooks.progress = [&](qint64 n, qint64) {
      p.read = n;
      if (tell) tell();
      if (stop) throw Stopped{};
    };
    p.fc.chargeRecords(p.source, p.total, p.result, partHooks);
  } catch (const Stopped&) {
    // The run is over already.
  } catch (...) {
    p.error = std::current_exception();
  }
}

// The run in turn on this connection, from the start.
ScanResult scanInTurn(FeeComputation& fc, Database& db, const ScanHooks& hooks) {
  ScanResult result;
  SqliteLogSource source(db);
  const qint64 total = source.start(fc.period());
  fc.chargeRecords(source, total, result, hooks);
  fc.finishScan(result, hooks);
  return result;
}

}  // namespace

ScanResult scanInParts(FeeComputation& fc, Database& db, const ScanHooks& hooks) {
  ScanResult result;
  // Kept until the edges are read, then let go before the result is
  // written: its read transaction must not outlast the run's reading.
  std::optional<SqliteLogSource> main(std::in_place, db);
  SqliteLogSource& source = *main;
  if (!fc.beginScan(source, hooks)) return result;
  // A small period is read in turn: the parts would cost more to set up
  // than they save.
  int most = fc.onPiece ? 1 : partsFor(source.rowSpan());
  // (Counted up to what plan() counts as well, so that it counts once.)
  static_assert(2 * kPartRecords <= SqliteLogSource::kFewRows);
  if (most > 1 && source.insideAtMost(fc.period(), SqliteLogSource::kFewRows) < 2 * kPartRecords) {
    most = 1;
  }
  // The parts, and one more connection for the edges of a quick plan.
  std::vector<std::unique_ptr<Part>> parts;
  if (most > 1) parts = openParts(fc, db, source, most + 1);
  LogRows rows;
  int n = 0;
  if (!parts.empty()) {
    rows = source.plan(fc.period(), true);
    n = std::min(most, partsFor(rows.count()));
  }
  if (n <= 1) {
    parts.clear();
    rows = source.plan(fc.period());
    source.read(rows);
    fc.chargeRecords(source, rows.count(), result, hooks);
    fc.finishScan(result, hooks);
    return result;
  }
  // The edges, read on a connection of their own: the part before the
  // others and the one after them share it.
  std::unique_ptr<Part> before = std::move(parts.back());
  parts.pop_back();
  parts.resize(size_t(n));
  auto after = std::make_unique<Part>(*before->own, fc, false);
  std::atomic<qint64> total = 0;
  for (int i = 0; i < n; ++i) {
    Part& p = *parts[size_t(i)];
    const LogRows part = rows.part(i, n);
    p.total = part.count();
    p.source.read(part);
    total += p.total;
  }

  std::mutex m;
  std::condition_variable changed;
  int running = n;  // the parts after the first, and the edges
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Every thread is joined before this returns or throws.
  struct Joiner {
    std::vector<std::thread>& threads;
    std::atomic<bool>& stop;
    ~Joiner() {
      stop = true;
      for (std::thread& t : threads) {
        if (t.joinable()) t.join();
      }
    }
  } joiner{threads, stop};
  const auto done = [&] {
    {
      const std::lock_guard lock(m);
      --running;
    }
    changed.notify_all();
  };
  for (int i = 1; i < n; ++i) {
    Part* const p = parts[size_t(i)].get();
    threads.emplace_back([p, &stop, &done] {
      charge(*p, stop);
      // Closed here, beside the parts still reading, rather than after
      // them all on the run's way to its result.
      p->own->close();
      done();
    });
  }
  // The edges are found while the others read, then read in turn.
  threads.emplace_back([&] {
    try {
      const auto [first, last] = source.edges(*before->own);
      before->total = first.count();
      after->total = last.count();
      total += before->total + after->total;
      before->source.read(first);
      after->source.read(last);
    } catch (...) {
      before->error = std::current_exception();
    }
    if (!before->error) charge(*before, stop);
    if (!before->error) charge(*after, stop);
    before->own->close();
    done();
  });
  // The progress is told from this thread, the one of the windows, which
  // charges the first part meanwhile and then waits for the others.
  // An error of the progress hook stops the run, as it does in turn.
  std::exception_ptr hookError;
  const auto tell = [&] {
    if (!hooks.progress || hookError) return;
    qint64 read = before->read + after->read;
    for (const auto& p : parts) read += p->read;
    try {
      hooks.progress(read, total);
    } catch (...) {
      hookError = std::current_exception();
      stop = true;
    }
  };
  charge(*parts[0], stop, tell);
  for (;;) {
    {
      std::unique_lock lock(m);
      if (changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return running == 0; })) {
        break;
      }
    }
    tell();
  }
  for (std::thread& t : threads) t.join();
  main.reset();
  if (hookError) std::rethrow_exception(hookError);

  // In table order: the rows before the guessed stretch, its parts, those
  // after it.
  parts.insert(parts.begin(), std::move(before));
  parts.push_back(std::move(after));
  bool failed = false;
  for (const auto& p : parts) failed = failed || p->error;
  if (!failed) {
    try {
      for (const auto& p : parts) {
        result.read += p->result.read;
        result.matched += p->result.matched;
        result.skipped += p->result.skipped;
        result.notFound += p->result.notFound;
        fc.mergeUsers(p->fc);
      }
    } catch (const Error&) {
      failed = true;
    }
  }
  parts.clear();
  if (failed) {
    // Read in turn, the run fails where and as it fails in turn (a sum out
    // of range names the user and column it names there), after the same
    // messages.
    fc.loadTables();
    return scanInTurn(fc, db, hooks);
  }
  result.parts = n;
  if (hooks.progress) hooks.progress(result.read, std::max(total.load(), result.read));
  fc.reportNotFound(result.notFound);
  fc.finishScan(result, hooks);
  return result;
}

}  // namespace qiv
