/*
 * Limits how long a statement runs by hooking SQLite's progress handler for the lifetime of a
 * QueryClock. The handler first checks the time left, then asks the wait hook, and either can end
 * the step; stopped() then words the error.
 */
#include "store/QueryClock.h"

#include <sqlite3.h>

namespace qiv {

namespace {

qint64 limitMs = kQueryTimeLimitMs;
QueryWaitHook* waitHook = nullptr;
thread_local int runningClocks = 0;

// Virtual machine steps between two looks at the clock.
constexpr int kProgressSteps = 1000;

QString seconds(qint64 ms) {
  return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000.0, 'f', 1);
}

}  // namespace

qint64 queryTimeLimit() { return limitMs; }
void setQueryTimeLimit(qint64 ms) { limitMs = ms; }
void setQueryWaitHook(QueryWaitHook* hook) { waitHook = hook; }

// Time from earlier steps counts: with a limit of 5000 and 3200 already used, 1800 ms remain.
QueryClock::QueryClock(sqlite3* db, qint64 alreadyMs) : db_(db), budget_(limitMs - alreadyMs) {
  ++runningClocks;
  timer_.start();
  oldLength_ = sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kQueryLengthLimit);
  sqlite3_progress_handler(db_, kProgressSteps, &QueryClock::onProgress, this);
}

QueryClock::~QueryClock() {
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, oldLength_);
  // A statement too short to reach the handler never called the hook, so it gets no finished()
  // either.
  if (hookCalled_ && waitHook) waitHook->finished();
  --runningClocks;
}

bool QueryClock::running() { return runningClocks > 0; }

int QueryClock::onProgress(void* self) {
  auto* c = static_cast<QueryClock*>(self);
  const qint64 ms = c->timer_.elapsed();
  if (ms >= c->budget_) {
    c->timedOut_ = true;
    // Nonzero makes SQLite end the step with SQLITE_INTERRUPT.
    return 1;
  }
  if (waitHook) {
    c->hookCalled_ = true;
    if (!waitHook->keepWaiting(ms)) {
      c->cancelled_ = true;
      return 1;
    }
  }
  return 0;
}

DbError QueryClock::stopped() const {
  if (cancelled_)
    return DbError(SQLITE_INTERRUPT, QStringLiteral("排序或过滤已取消，显示的行不变"));
  return DbError(SQLITE_INTERRUPT,
                 QStringLiteral("排序或过滤运行超过 %1 秒，已停止：请换一个简单些的排序或过滤条件")
                     .arg(seconds(limitMs)));
}

}  // namespace qiv
