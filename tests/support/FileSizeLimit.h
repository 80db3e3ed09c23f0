#pragma once

#include <sys/resource.h>

#include <QtGlobal>
#include <csignal>

namespace qiv::test {

// Caps the size of every file this process writes (RLIMIT_FSIZE) while it
// lives, as a disk that fills up at that size would: a write that crosses the
// cap is cut short and the next fails with EFBIG, instead of the SIGXFSZ that
// would end the process. Writes below the cap go on as before.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(qint64 bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool ok() const { return ok_; }

  // The same cap in a child process between fork and exec (for
  // QProcess::setChildProcessModifier): only calls that are safe there.
  static void applyInChild(qint64 bytes);

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
  bool saved_ = false;
  bool ok_ = false;
};

}  // namespace qiv::test
