#include "store/LockWait.h"

#include <QThread>

#include "store/Prompter.h"

namespace qiv {

namespace {

qint64 limitMs = -1;
// The wait the prompter shows at the moment, if any: there is one at a time,
// since everything that waits runs on the one thread.
LockWait* shownWait = nullptr;

}  // namespace

void setLockWaitLimit(qint64 ms) { limitMs = ms; }

qint64 lockWaitLimit() { return limitMs; }

LockWait::LockWait(QString text) : text_(std::move(text)) { since_.start(); }

LockWait::~LockWait() { finish(); }

void LockWait::restart() {
  finish();
  since_.start();
  tries_ = 0;
}

bool LockWait::keepWaiting() {
  const qint64 waited = since_.elapsed();
  if (limitMs >= 0 && waited >= limitMs) return false;
  if (waited >= 1000) {
    if (shownWait && shownWait != this) shownWait->finish();
    shown_ = true;
    shownWait = this;
    if (!prompter().waiting(text_, waited)) return false;
  }
  // Naps of a millisecond: the log import lets go of its lock for a few
  // milliseconds between batches, and a longer nap would miss that.
  ++tries_;
  QThread::msleep(1);
  return true;
}

void LockWait::finish() {
  if (!shown_) return;
  shown_ = false;
  if (shownWait == this) shownWait = nullptr;
  prompter().waitOver();
}

void finishShownLockWait() {
  if (shownWait) shownWait->finish();
}

}  // namespace qiv
