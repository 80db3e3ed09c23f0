/*
 * Turns log records into batches for the counting stages. Each piece of the log is read through
 * one connection, filtered by the period and handed to that connection's filler under a piece and
 * part number. Errors from reading or counting are collected in the shared CountingThreads and
 * rethrown only after its threads are joined.
 */
#include "traffic/TrafficLogReader.h"

#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include "billing/DateText.h"
#include "billing/FeeFunctions.h"
#include "billing/LogSnapshot.h"
#include "billing/LogValues.h"
#include "traffic/BatchFiller.h"
#include "traffic/CountingThreads.h"
#include "traffic/TrafficStages.h"

namespace qiv::traffic {

namespace {

std::string_view view(const RawValue& v) {
  return v.type == RawValue::Type::Text ? std::string_view(v.text, size_t(v.size))
                                        : std::string_view();
}

// Reads the records of one piece into its connection's filler, judged as
// the bill judges them: the period holds a record by the moment the request
// ended, strictly inside, and a served request whose values cannot be read
// is counted as such.
void readPiece(LogSource& source, const PeriodKeys& keys, qint64 piece, BatchFiller& filler,
               qint64* skipped) {
  int part = 0;
  if (!filler.begin(piece, part)) return;
  LogRecord rec;
  DateReader dates;
  while (source.next(rec)) {
    double date = 0;
    double time = 0;
    qint64 tod = 0;
    // Without a readable date and time the period test below is impossible, so such a record
    // counts as skipped whatever its period.
    if (!dates.read(rec.date, &date) || !logTime(rec.time.text, rec.time.size, &time, &tod)) {
      ++*skipped;
      continue;
    }
    if (!(keys.start < periodKey(date, time) && periodKey(date, time) < keys.end)) continue;
    const auto connect = connectMs(rec.connect);
    const auto sent = byteCount(rec.sent);
    const auto recvd = byteCount(rec.recvd);
    // A denied request is kept even with unreadable values; they go in as 0.
    if (!rec.denied && (!connect || !sent || !recvd)) {
      ++*skipped;
      continue;
    }
    std::string_view host = view(rec.host);
    if (host.empty()) host = "unknown";
    // Checked before adding, so a long piece continues as part 1, 2 and so on; end(true) below
    // marks its last part.
    if (filler.full()) {
      filler.end(false);
      if (!filler.begin(piece, ++part)) return;
    }
    filler.add(int(std::floor(date)), int(tod / 1000), view(rec.user), rec.user.isNull(), host,
               rec.denied, connect.value_or(0), sent.value_or(0), recvd.value_or(0));
  }
  filler.end(true);
}

}  // namespace

void readTrafficLog(LogSnapshot& log, const PeriodKeys& keys, int connections,
                    CountingThreads& threads, TrafficStages& stages, qint64* skippedAll) {
  log.open(keys, LogSnapshot::Rows::All, connections);
  // The opened log decides the number of connections, which sizes the fillers and counters.
  const int n = log.connections();
  std::vector<std::unique_ptr<BatchFiller>> fillers;
  std::vector<BatchFiller*> all;
  for (int c = 0; c < n; ++c) {
    fillers.push_back(std::make_unique<BatchFiller>(threads, stages.input(), c));
    all.push_back(fillers.back().get());
  }
  std::vector<qint64> skipped(size_t(n), 0);
  stages.start(all);
  try {
    runPieces(log, [&](int p, int c) {
      const std::unique_ptr<LogSource> source = log.piece(c, p);
      readPiece(*source, keys, p, *fillers[size_t(c)], &skipped[size_t(c)]);
      // Throwing here ends the reading early once a counting thread has failed.
      if (threads.stopped) threads.rethrow();
    });
  } catch (...) {
    threads.fail(std::current_exception());
  }
  // The stages hold plain pointers to the local fillers, so the join must come before anything can
  // throw out of this function.
  log.close();
  stages.close();
  threads.join();
  threads.rethrow();
  for (const qint64 k : skipped) *skippedAll += k;
}

}  // namespace qiv::traffic
