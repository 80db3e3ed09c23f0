#include "billing/FeeComputation.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "billing/Charging.h"
#include "billing/Period.h"
#include "billing/SqliteLogSnapshot.h"
#include "billing/Tariff.h"
#include "store/Database.h"

namespace qiv {

namespace {

const QString kFailed = QStringLiteral("查询失败");

}  // namespace

FeeComputation::FeeComputation(Database& db, PeriodKeys period, Prompter& prompter)
    : db_(db), period_(period), prompter_(prompter) {}

void FeeComputation::reportNotFound(qint64 times) {
  for (qint64 i = 0; i < times && !ignoreNotFound_; ++i) {
    const int chosen = prompter_.choose(QStringLiteral("此记录的IP地址不在数据库中。"), kFailed,
                                        Prompter::Icon::None,
                                        {QStringLiteral("确定"), QStringLiteral("全部忽略")});
    if (chosen == 1) ignoreNotFound_ = true;
  }
}

void FeeComputation::commitResult(const ScanHooks& hooks) {
  replaceResult(db_, hooks.period ? &*hooks.period : nullptr, [this] {
    users_.finish();
    users_.writeOutput(db_);
  });
}

ScanResult FeeComputation::ScanLog(const ScanHooks& hooks) {
  SqliteLogSnapshot log(db_);
  return ScanLog(log, defaultConnections(), hooks);
}

ScanResult FeeComputation::ScanLog(LogSnapshot& log, int connections, const ScanHooks& hooks) {
  // Errors of the hooks are the caller's and end the run as they are.
  std::exception_ptr hookError;
  ScanHooks guarded = hooks;
  if (hooks.progress) {
    guarded.progress = [&](qint64 read, qint64 total) {
      try {
        hooks.progress(read, total);
      } catch (...) {
        hookError = std::current_exception();
        throw;
      }
    };
  }
  // Only a failure while the pieces are read is tried again: what fails
  // before or after (the lock of the result, its commit) fails in turn too.
  bool piecesFailed = false;
  try {
    return scanPieces(log, std::max(1, connections), guarded, &piecesFailed);
  } catch (...) {
    log.close();
    if (hookError || !piecesFailed) throw;
  }
  // Read again in turn: tables and users as at the start.
  return scanPieces(log, 1, guarded, &piecesFailed);
}

ScanResult FeeComputation::scanPieces(LogSnapshot& log, int connections, const ScanHooks& hooks,
                                      bool* piecesFailed) {
  const std::shared_ptr<const Tariff> tariff = Tariff::read(db_);
  users_ = UserAccumulator(tariff->groups());
  ScanResult result;
  log.open(period_, LogSnapshot::Rows::Charged, connections);
  if (log.empty()) {
    log.close();
    // An empty log still empties output, and the period is saved.
    commitResult(hooks);
    prompter_.message(QStringLiteral("记录文件为空"), kFailed);
    return result;
  }
  // Each connection charges with a Charging of its own over the one tariff,
  // whose records in no range are only counted here and told once the
  // pieces are merged; each piece's users are kept apart and merged in table
  // order as soon as the pieces before it are, so that only the pieces read
  // ahead wait.
  const int n = log.connections();
  const int pieces = log.pieces();
  std::vector<Charging> charging;
  charging.reserve(size_t(n));
  std::vector<std::atomic<qint64>> read(static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) charging.emplace_back(tariff, period_);
  std::mutex merging;
  std::map<int, std::pair<ScanResult, UserAccumulator>> waiting;
  int nextMerged = 0;
  const auto merge = [&](int p, ScanResult counts, UserAccumulator users) {
    const std::lock_guard lock(merging);
    waiting.emplace(p, std::make_pair(counts, std::move(users)));
    for (auto it = waiting.begin(); it != waiting.end() && it->first == nextMerged;
         it = waiting.erase(it), ++nextMerged) {
      const ScanResult& r = it->second.first;
      result.read += r.read;
      result.matched += r.matched;
      result.skipped += r.skipped;
      result.notFound += r.notFound;
      users_.merge(it->second.second);
    }
  };
  std::atomic<int> done{0};
  const auto tell = [&] {
    if (!hooks.progress) return;
    qint64 sum = 0;
    for (const auto& r : read) sum += r.load();
    // About how many records there are, from the pieces read so far.
    const int d = done.load();
    hooks.progress(sum, std::max(sum, sum * pieces / std::max(d, 1)));
  };
  try {
    runPieces(
        log,
        [&](int p, int c) {
          const std::unique_ptr<LogSource> source = log.piece(c, p);
          const qint64 before = read[size_t(c)];
          const ScanProgress progress = [&, c, before](qint64 n, qint64) {
            read[size_t(c)] = before + n;
            if (c == 0) tell();
          };
          ScanResult counts;
          charging[size_t(c)].chargeRecords(*source, 0, counts, progress);
          merge(p, counts, charging[size_t(c)].takeUsers());
          ++done;
        },
        tell);
  } catch (...) {
    *piecesFailed = n > 1;
    throw;
  }
  log.close();
  charging.clear();
  result.parts = n;
  if (hooks.progress) hooks.progress(result.read, result.read);
  reportNotFound(result.notFound);
  finishScan(result, hooks);
  return result;
}

void FeeComputation::finishScan(ScanResult& result, const ScanHooks& hooks) {
  // Comes first, because its writeOutput finishes the users whose totals are added up below. It
  // also runs when nothing matched, so output is then left empty.
  commitResult(hooks);
  result.users = qint64(users().size());
  for (const UserTotals& u : users()) result.totalFee += u.totalFee;

  if (result.skipped > 0) {
    prompter_.message(QStringLiteral("有%1条记录无法读取，未计费。").arg(result.skipped), kFailed);
  }
  if (hooks.scanDone) hooks.scanDone();
  if (result.matched == 0) {
    result.outcome = ScanResult::Outcome::NoMatch;
    prompter_.message(QStringLiteral("没有合乎条件的记录"), kFailed);
  } else {
    result.outcome = ScanResult::Outcome::Matched;
  }
}

}  // namespace qiv
