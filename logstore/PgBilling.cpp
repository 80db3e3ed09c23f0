/*
 * Charges the log of a period, either from qiv.db or from the PostgreSQL store, where the work may
 * be split over threads. One FeeComputation, `main`, opens the scan, takes in the sums and closes
 * it; in a split run each part also has a FeeComputation, a connection and an id range of its own.
 * The threads fill separate slots of the result, error and counter vectors, so these need no lock.
 * The calling thread joins them and rethrows a failure before merging, so finishScan does not run
 * on partial sums.
 */
#include "logstore/PgBilling.h"

#include <QDate>
#include <QThread>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "logstore/PgConnection.h"
#include "logstore/PgLogScan.h"
#include "logstore/PgLogSource.h"
#include "store/Prompter.h"

namespace qiv {

namespace {

// Days count from 30 December 1899, so 2 is 1 January 1900. Results are held to the years 1 to
// 9999, and an invalid date becomes 1 January of year 1.
QDate dayOf(qint64 dateValue) {
  const QDate d = QDate(1899, 12, 30).addDays(dateValue);
  if (!d.isValid() || d.year() < 1) return QDate(1, 1, 1);
  return d.year() > 9999 ? QDate(9999, 12, 31) : d;
}

}  // namespace

int defaultLogStoreConnections() { return std::clamp(QThread::idealThreadCount(), 1, 4); }

LogStoreBilling::LogStoreBilling(const LogStoreTarget& target, int connections)
    : target_(target), connections_(connections) {
  if (target_.postgres) first_ = std::make_unique<PgConnection>(PgConnection::open(target_.url));
}

LogStoreBilling::~LogStoreBilling() = default;

ScanResult LogStoreBilling::scan(Database& db, PeriodKeys period, Prompter& prompter,
                                 const ScanHooks& hooks) {
  if (!first_) {
    FeeComputation fc(db, period, prompter);
    return fc.ScanLog(hooks);
  }
  // The open connection is handed over to the run and first_ is left null, so scan is called once
  // per object.
  PgConnection first = std::move(*first_);
  first_.reset();
  return billFromLogStore(db, std::move(first), target_.url, period, prompter, connections_, hooks);
}

ScanResult billFromLogStore(Database& db, PgConnection first, const QString& url, PeriodKeys period,
                            Prompter& prompter, int connections, const ScanHooks& hooks) {
  FeeComputation main(db, period, prompter);
  if (connections <= 1) {
    PgLogSource source(first);
    return main.ScanLog(source, hooks);
  }

  ScanResult result;
  {
    // The probe has a block of its own so that it is gone before `first` is moved into conns.
    PgLogSource probe(first);
    if (!main.beginScan(probe, hooks)) return result;
  }
  const auto [d1, d2] = PgLogSource::periodDays(period);
  // When d2 lies before d1, max makes the range the single day d1 instead of a reversed one.
  const auto bounds = PgLogScan::idBounds(first, dayOf(d1), dayOf(std::max(d1, d2)));
  if (!bounds) {
    main.finishScan(result, hooks);
    return result;
  }

  // Equal parts of the ids; a part is never smaller than a thousand rows.
  const qint64 span = bounds->second - bounds->first + 1;
  // With 4 connections, 3000 ids give 3000 / 1024 = 2 parts; fewer than 2048 ids give one.
  const int parts = int(std::clamp<qint64>(span / 1024, 1, connections));
  std::vector<PgConnection> conns;
  conns.push_back(std::move(first));
  // A connection that cannot be opened throws here, while no thread is running yet.
  for (int i = 1; i < parts; ++i) conns.push_back(PgConnection::open(url));

  // A part's records in no range are only counted, and reported once the
  // parts are merged.
  std::vector<std::unique_ptr<SilentPrompter>> prompters;
  std::vector<std::unique_ptr<FeeComputation>> computations;
  std::vector<std::unique_ptr<PgLogSource>> sources;
  for (int i = 0; i < parts; ++i) {
    // Multiplying before dividing leaves no gap or overlap: ids 1 to 3000 in 2 parts become 1 to
    // 1500 and 1501 to 3000.
    const qint64 lo = bounds->first + span * i / parts;
    const qint64 hi = bounds->first + span * (i + 1) / parts - 1;
    prompters.push_back(std::make_unique<SilentPrompter>());
    computations.push_back(std::make_unique<FeeComputation>(db, period, *prompters.back()));
    // The tables are read here, one after the other: qiv.db's connection
    // serves one thread at a time.
    computations.back()->loadTables();
    sources.push_back(std::make_unique<PgLogSource>(conns[size_t(i)], std::make_pair(lo, hi)));
  }

  std::vector<ScanResult> partResults(static_cast<size_t>(parts));
  std::vector<std::exception_ptr> errors(static_cast<size_t>(parts));
  std::vector<std::atomic<qint64>> read(static_cast<size_t>(parts));
  std::atomic<int> running{parts};
  std::vector<std::thread> threads;
  threads.reserve(size_t(parts));
  for (int i = 0; i < parts; ++i) {
    threads.emplace_back([&, i] {
      const size_t k = size_t(i);
      try {
        ScanHooks partHooks;
        partHooks.progress = [&read, k](qint64 n, qint64) { read[k].store(n); };
        const qint64 total = sources[k]->start(period);
        computations[k]->chargeRecords(*sources[k], total, partResults[k], partHooks);
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is kept for the
        // calling thread.
        errors[k] = std::current_exception();
      }
      --running;
    });
  }
  // The progress is shown from this thread, the one of the windows.
  while (running.load() > 0) {
    QThread::msleep(50);
    if (hooks.progress) {
      qint64 n = 0;
      for (const auto& r : read) n += r.load();
      hooks.progress(n, span);
    }
  }
  for (std::thread& t : threads) t.join();
  // When several parts failed, the one with the lowest ids is reported.
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }

  for (int i = 0; i < parts; ++i) {
    const ScanResult& r = partResults[size_t(i)];
    result.read += r.read;
    result.matched += r.matched;
    result.skipped += r.skipped;
    result.notFound += r.notFound;
    main.mergeUsers(*computations[size_t(i)]);
  }
  if (hooks.progress) hooks.progress(result.read, std::max(span, result.read));
  main.reportNotFound(result.notFound);
  main.finishScan(result, hooks);
  return result;
}

}  // namespace qiv
