#include "import/Checkpointer.h"

#include <sqlite3.h>

namespace qiv {

Checkpointer::Checkpointer(sqlite3* importing, int restoreFrames, int startFrames, int mostFrames)
    : importing_(importing),
      restoreFrames_(restoreFrames),
      startFrames_(startFrames),
      mostFrames_(mostFrames) {
  const char* file = sqlite3_db_filename(importing, "main");
  if (!file || !*file) return;  // a database without a file has no log to copy
  if (sqlite3_open_v2(file, &own_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(own_);
    own_ = nullptr;
    return;
  }
  // A first read, so that the connection knows the file is in WAL mode.
  if (sqlite3_exec(own_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(own_);
    own_ = nullptr;
    return;
  }
  thread_ = std::thread([this] { work(); });
  // In place of SQLite's own hook, which would copy in this thread.
  sqlite3_wal_hook(importing_, &Checkpointer::committed, this);
}

Checkpointer::~Checkpointer() {
  if (!own_) return;
  sqlite3_wal_hook(importing_, nullptr, nullptr);
  sqlite3_wal_autocheckpoint(importing_, restoreFrames_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
  sqlite3_close(own_);
}

int Checkpointer::committed(void* self, sqlite3* /*db*/, const char* /*name*/, int frames) {
  static_cast<Checkpointer*>(self)->afterCommit(frames);
  return SQLITE_OK;
}

void Checkpointer::afterCommit(int frames) {
  if (frames < startFrames_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (frames < mostFrames_) {
    wanted_ = true;
    changed_.notify_all();
    return;
  }
  // Long enough: the copy under way ends, this thread copies what it left
  // (the last batch or so), and the next transaction starts the log afresh.
  changed_.wait(lock, [this] { return !busy_; });
  wanted_ = false;
  lock.unlock();
  sqlite3_wal_checkpoint_v2(importing_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void Checkpointer::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stop_ || wanted_; });
    if (stop_) return;
    wanted_ = false;
    busy_ = true;
    lock.unlock();
    // Passive: never waits for readers or writers, copies what it can.
    sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace qiv
