#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

namespace qiv {

// Copies an importing connection's committed pages from the write-ahead log
// into the database file in a thread and a connection of its own, while the
// importer goes on with its next batch; SQLite would otherwise do it in the
// committing thread, every few batches. The log is still kept short: when it
// has grown past mostFrames, the commit that finds it so waits for the copy
// to end and copies the rest itself, so that the next batch starts the log
// afresh. A copy that cannot be made (another program copying, a busy file)
// is left to the next one; the log itself stays whole, so nothing is lost.
//
// While it lives, the connection's own automatic checkpoint is off; at the
// end it is set back to `restoreFrames`.
class Checkpointer {
 public:
  // Frames (pages) in the log that set off a copy in the background, and
  // beyond which a commit waits for it.
  static constexpr int kStartFrames = 1024;
  static constexpr int kMostFrames = 16384;

  Checkpointer(sqlite3* importing, int restoreFrames, int startFrames = kStartFrames,
               int mostFrames = kMostFrames);
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Whether copies are made in the background (false: by SQLite itself, as
  // without this object, when the second connection could not be opened).
  bool active() const { return own_ != nullptr; }

 private:
  static int committed(void* self, sqlite3* db, const char* name, int frames);
  void afterCommit(int frames);
  void work();

  sqlite3* importing_;
  sqlite3* own_ = nullptr;
  int restoreFrames_;
  int startFrames_;
  int mostFrames_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;  // a copy is asked for
  bool busy_ = false;    // the thread is copying
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qiv
