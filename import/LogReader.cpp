#include "import/LogReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace qiv {

namespace {

// A Squid line is a few hundred bytes; one beyond this is not a log line.
constexpr size_t kBufferSize = 1 << 20;

}  // namespace

LogReader::~LogReader() {
  if (file_) gzclose(file_);
}

bool LogReader::open(const QString& path) {
  path_ = path;
  const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    error_ = S_ISDIR(st.st_mode) ? QStringLiteral("is a directory")
                                 : QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return false;
  }
  device_ = int64_t(st.st_dev);
  inode_ = int64_t(st.st_ino);
  regular_ = S_ISREG(st.st_mode);
  size_ = int64_t(st.st_size);
  file_ = gzdopen(fd, "rb");
  if (!file_) {
    ::close(fd);
    error_ = QStringLiteral("out of memory");
    return false;
  }
  gzbuffer(file_, 256 * 1024);
  buf_.resize(kBufferSize);
  return true;
}

bool LogReader::fill() {
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    bufferOffset_ += int64_t(begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buf_.size()) {
    // No line end in a full buffer: drop what we have and skip to the next one.
    bufferOffset_ += int64_t(end_);
    begin_ = end_ = scanned_ = 0;
    discarding_ = true;
  }
  const int n = gzread(file_, buf_.data() + end_, unsigned(buf_.size() - end_));
  if (n < 0) {
    int code = 0;
    const char* msg = gzerror(file_, &code);
    error_ =
        code == Z_ERRNO ? QString::fromLocal8Bit(std::strerror(errno)) : QString::fromUtf8(msg);
    return false;
  }
  if (n == 0) {
    int code = 0;
    const char* msg = gzerror(file_, &code);
    // A gzip file cut off in the middle ends with Z_BUF_ERROR.
    if (code != Z_OK) {
      error_ = QString::fromUtf8(msg);
      return false;
    }
    eof_ = true;
    return false;
  }
  end_ += size_t(n);
  return true;
}

bool LogReader::next(std::string_view* line) {
  overlong_ = false;
  if (!file_ || failed()) return false;
  while (true) {
    const char* base = buf_.data();
    const void* nl = std::memchr(base + scanned_, '\n', end_ - scanned_);
    if (nl) {
      const size_t at = size_t(static_cast<const char*>(nl) - base);
      size_t len = at - begin_;
      if (len > 0 && base[begin_ + len - 1] == '\r') --len;
      *line = std::string_view(base + begin_, len);
      overlong_ = discarding_;
      discarding_ = false;
      begin_ = scanned_ = at + 1;
      consumed_ = bufferOffset_ + int64_t(begin_);
      return true;
    }
    scanned_ = end_;
    if (eof_ || !fill()) return false;
  }
}

bool LogReader::seek(int64_t offset) {
  if (!file_ || failed()) return false;
  if (offset >= bufferOffset_ && offset <= bufferOffset_ + int64_t(end_)) {
    begin_ = scanned_ = size_t(offset - bufferOffset_);
    consumed_ = offset;
    return true;
  }
  if (regular_ && gzdirect(file_) && offset > size_) return false;
  if (gzseek(file_, z_off_t(offset), SEEK_SET) < 0) {
    int code = 0;
    const char* msg = gzerror(file_, &code);
    if (code != Z_OK) error_ = QString::fromUtf8(msg);
    return false;
  }
  bufferOffset_ = consumed_ = offset;
  begin_ = end_ = scanned_ = 0;
  eof_ = false;
  // For compressed text the true length shows only after reading: a seek past
  // the end leaves the position short of the offset.
  if (!fill()) {
    if (failed()) return false;
    return gztell(file_) >= offset;
  }
  return true;
}

}  // namespace qiv
