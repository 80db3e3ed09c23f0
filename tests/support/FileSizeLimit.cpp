/*
 * Lowers the soft file size limit and ignores SIGXFSZ, for an object's lifetime or for good in a
 * child.
 */
#include "tests/support/FileSizeLimit.h"

namespace qiv::test {

FileSizeLimit::FileSizeLimit(qint64 bytes) {
  if (getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
  saved_ = true;
  oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  rlimit capped = old_;
  // The hard limit stays, so the destructor may raise the soft one again without privilege.
  capped.rlim_cur = rlim_t(bytes);
  ok_ = setrlimit(RLIMIT_FSIZE, &capped) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  if (saved_) {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
}

void FileSizeLimit::applyInChild(qint64 bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit capped{};
  getrlimit(RLIMIT_FSIZE, &capped);
  capped.rlim_cur = rlim_t(bytes);
  setrlimit(RLIMIT_FSIZE, &capped);
}

}  // namespace qiv::test
