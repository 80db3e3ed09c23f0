#pragma once

#include <QElapsedTimer>
#include <QString>

namespace qiv {

// How long the programs wait for a lock that another program holds (an
// import appending to the log, another billing run). -1, the default, waits
// as long as it takes: an import of a large log can hold the database for
// many seconds, and the windows let the operator cancel the wait.
void setLockWaitLimit(qint64 ms);
qint64 lockWaitLimit();

// One wait for a lock. Each time the lock is found taken, keepWaiting()
// sleeps a little and says whether to try again; from one second on the
// prompter shows that the program waits, and what for.
class LockWait {
 public:
  explicit LockWait(QString text);
  ~LockWait();
  LockWait(const LockWait&) = delete;
  LockWait& operator=(const LockWait&) = delete;

  // False when the limit has passed or the operator cancelled the wait.
  bool keepWaiting();
  // Starts the clock again, for the next time the lock is found taken.
  void restart();
  // The wait is over: what showed it goes away.
  void finish();

 private:
  QString text_;
  QElapsedTimer since_;
  int tries_ = 0;
  bool shown_ = false;
};

// Ends the wait shown by the busy handler of a connection, if one is shown;
// called after every call into the database that may have waited.
void finishShownLockWait();

}  // namespace qiv
