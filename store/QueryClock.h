#pragma once

#include <QElapsedTimer>
#include <QString>

#include "store/DbError.h"

struct sqlite3;

namespace qiv {

// How long the statement of an operator's sort or filter text may run, in
// all, before it is stopped: a few seconds are plenty for the tables the
// windows show, and an expensive expression must not hang the program.
constexpr qint64 kQueryTimeLimitMs = 5000;

// The limit in force (tests shorten or lengthen it).
qint64 queryTimeLimit();
void setQueryTimeLimit(qint64 ms);

// Told while a sort or filter runs, so that the desktop program can show a
// cancel button. It is called from SQLite's progress handler, in the middle
// of a step: it must not use the running statement's connection.
class QueryWaitHook {
 public:
  virtual ~QueryWaitHook() = default;
  // elapsedMs: how long the statement has run this time. False cancels it.
  virtual bool keepWaiting(qint64 elapsedMs) = 0;
  // The statement has stopped (done, failed or cancelled).
  virtual void finished() = 0;
};
void setQueryWaitHook(QueryWaitHook* hook);

// Watches one connection while a statement of operator text steps: SQLite's
// progress handler interrupts it once the record set's statement has run
// queryTimeLimit() in all, or when the hook cancels it; a string built by it
// is kept to kQueryLengthLimit. One at a time per thread.
class QueryClock {
 public:
  // alreadyMs: how long the statement has run before.
  QueryClock(sqlite3* db, qint64 alreadyMs);
  ~QueryClock();
  QueryClock(const QueryClock&) = delete;
  QueryClock& operator=(const QueryClock&) = delete;

  qint64 elapsed() const { return timer_.elapsed(); }
  // The error for a step that SQLite interrupted on this clock's behalf.
  DbError stopped() const;

  // True while a clock runs on this thread: the connection is in a step,
  // and whatever runs from the hook must not use it.
  static bool running();

 private:
  static int onProgress(void* self);
  sqlite3* db_;
  qint64 budget_;
  int oldLength_;
  QElapsedTimer timer_;
  bool timedOut_ = false;
  bool cancelled_ = false;
  bool hookCalled_ = false;
};

// The longest string or blob that a sort or filter may build (the printf of
// a billion characters is an expression too).
constexpr int kQueryLengthLimit = 16 * 1024 * 1024;

}  // namespace qiv
