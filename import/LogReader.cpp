/*
 * Turns a log file into complete lines while tracking byte offsets in the uncompressed text.
 * open() looks at the first bytes and picks either zlib's gzFile, which also passes plain text
 * through, or a Decoder for xz, bzip2 and zstd. next() searches one buffer for a line end and
 * calls fill() when there is none; fill() gets its bytes through readSome(), which hides the two
 * ways of reading from it. Once error_ is set, next() and seek() refuse to go on.
 */
#include "import/LogReader.h"

#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qiv {

namespace {

// A Squid line is a few hundred bytes; one beyond this is not a log line.
constexpr size_t kBufferSize = 1 << 20;

enum class Kind { Zlib, Xz, Bzip2, Zstd };

Kind kindOf(const unsigned char* head, size_t n) {
  // The literal is split because \xfd7 would be read as a single hex escape; the length 6 takes in
  // the closing zero byte.
  if (n >= 6 && std::memcmp(head,
                            "\xfd"
                            "7zXZ\0",
                            6) == 0)
    return Kind::Xz;
  // The fourth byte must be a digit from 1 to 9, so a text with BZh and something else stays text.
  if (n >= 4 && head[0] == 'B' && head[1] == 'Z' && head[2] == 'h' && head[3] >= '1' &&
      head[3] <= '9') {
    return Kind::Bzip2;
  }
  if (n >= 4 && std::memcmp(head, "\x28\xb5\x2f\xfd", 4) == 0) return Kind::Zstd;
  // Gzip and plain text both end here, as gzread tells them apart itself; so does an empty file.
  return Kind::Zlib;
}

}  // namespace

// Streams of the three libraries behind one read call. Concatenated streams
// (as `cat a.xz b.xz` makes) are read one after the other.
struct LogReader::Decoder {
  Kind kind;
  int fd;
  std::vector<char> in = std::vector<char>(256 * 1024);
  size_t inPos = 0, inEnd = 0;
  bool inEof = false;
  bool streamEnded = false;  // the last stream ended exactly at the end of the input
  lzma_stream xz = LZMA_STREAM_INIT;
  bz_stream bz{};
  bool bzOpen = false;
  ZSTD_DStream* zstd = nullptr;

  Decoder(Kind k, int f) : kind(k), fd(f) {}
  ~Decoder() { end(); }

  void end() {
    if (kind == Kind::Xz) lzma_end(&xz);
    if (bzOpen) BZ2_bzDecompressEnd(&bz);
    bzOpen = false;
    if (zstd) ZSTD_freeDStream(zstd);
    zstd = nullptr;
  }

  bool begin(QString* error) {
    end();
    inPos = inEnd = 0;
    inEof = false;
    if (lseek(fd, 0, SEEK_SET) < 0) {
      *error = QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
    switch (kind) {
      case Kind::Xz:
        xz = LZMA_STREAM_INIT;
        // UINT64_MAX sets no memory limit. With LZMA_CONCATENATED the end is reported only after
        // LZMA_FINISH, which read() passes once the file is used up.
        if (lzma_stream_decoder(&xz, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
          *error = QStringLiteral("out of memory");
          return false;
        }
        break;
      case Kind::Bzip2:
        if (!startBzip2(error)) return false;
        break;
      case Kind::Zstd:
        zstd = ZSTD_createDStream();
        if (!zstd) {
          *error = QStringLiteral("out of memory");
          return false;
        }
        break;
      case Kind::Zlib:
        break;
    }
    return true;
  }

  bool startBzip2(QString* error) {
    bz = bz_stream{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) {
      *error = QStringLiteral("out of memory");
      return false;
    }
    bzOpen = true;
    return true;
  }

  // -1 on a read error, otherwise whether input is left.
  int refill(QString* error) {
    if (inPos < inEnd) return 1;
    if (inEof) return 0;
    const ssize_t n = ::read(fd, in.data(), in.size());
    if (n < 0) {
      *error = QString::fromLocal8Bit(std::strerror(errno));
      return -1;
    }
    inPos = 0;
    inEnd = size_t(n);
    if (n == 0) inEof = true;
    return n > 0;
  }

  // Returns as soon as a pass yields bytes. A pass can take input and give nothing, as with
  // headers, so the loop goes on until there is output, the end (0) or an error (-1).
  long read(char* to, size_t size, QString* error) {
    const char* truncated = "unexpected end of file";
    while (true) {
      const int have = refill(error);
      if (have < 0) return -1;
      size_t got = 0;
      switch (kind) {
        case Kind::Xz: {
          xz.next_in = reinterpret_cast<const uint8_t*>(in.data() + inPos);
          xz.avail_in = inEnd - inPos;
          xz.next_out = reinterpret_cast<uint8_t*>(to);
          xz.avail_out = size;
          const lzma_ret rc = lzma_code(&xz, have ? LZMA_RUN : LZMA_FINISH);
          inPos = inEnd - xz.avail_in;
          got = size - xz.avail_out;
          if (rc == LZMA_STREAM_END) return long(got);
          // LZMA_BUF_ERROR only means that no progress was possible; with the input used up and no
          // output, the check below treats it as truncation.
          if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) {
            *error = rc == LZMA_DATA_ERROR || rc == LZMA_FORMAT_ERROR
                         ? QStringLiteral("damaged xz data")
                         : QStringLiteral("xz decoder error %1").arg(int(rc));
            return -1;
          }
          if (!have && got == 0) {
            *error = QString::fromLatin1(truncated);
            return -1;
          }
          break;
        }
        case Kind::Bzip2: {
          // The input ran out between two streams, which is a proper end; inside a stream it is a
          // truncation.
          if (!have && !bzOpen) return 0;
          if (!bzOpen) {
            if (!startBzip2(error)) return -1;
          }
          bz.next_in = in.data() + inPos;
          bz.avail_in = unsigned(inEnd - inPos);
          bz.next_out = to;
          bz.avail_out = unsigned(size);
          const int rc = BZ2_bzDecompress(&bz);
          inPos = inEnd - bz.avail_in;
          got = size - bz.avail_out;
          if (rc == BZ_STREAM_END) {
            // Another stream may follow.
            BZ2_bzDecompressEnd(&bz);
            bzOpen = false;
          } else if (rc != BZ_OK) {
            *error = QStringLiteral("damaged bzip2 data");
            return -1;
          } else if (!have && got == 0) {
            *error = QString::fromLatin1(truncated);
            return -1;
          }
          break;
        }
        case Kind::Zstd: {
          ZSTD_inBuffer ib{in.data() + inPos, inEnd - inPos, 0};
          ZSTD_outBuffer ob{to, size, 0};
          // A result of 0 means a frame is fully decoded and written out; other non-error values
          // are only hints for the next input size.
          const size_t rc = ZSTD_decompressStream(zstd, &ob, &ib);
          inPos += ib.pos;
          got = ob.pos;
          if (ZSTD_isError(rc)) {
            *error = QStringLiteral("damaged zstd data: %1").arg(ZSTD_getErrorName(rc));
            return -1;
          }
          // An empty call says nothing about where the last frame ended.
          if (ib.pos > 0 || ob.pos > 0) streamEnded = rc == 0;
          if (!have && got == 0) {
            if (streamEnded) return 0;
            *error = QString::fromLatin1(truncated);
            return -1;
          }
          break;
        }
        case Kind::Zlib:
          return -1;
      }
      if (got > 0) return long(got);
    }
  }
};

// gzclose also closes the descriptor given to gzdopen, whereas the decoder leaves its own to be
// closed here.
LogReader::~LogReader() {
  if (file_) gzclose(file_);
  if (decoder_) {
    delete decoder_;
    ::close(fd_);
  }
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
  buf_.resize(kBufferSize);
  // Pipes and the like cannot be peeked at without losing bytes, so they go to zlib unexamined.
  if (regular_) {
    unsigned char head[6];
    // pread leaves the file position at 0, where zlib starts reading.
    const ssize_t n = pread(fd, head, sizeof head, 0);
    const Kind kind = kindOf(head, n > 0 ? size_t(n) : 0);
    if (kind != Kind::Zlib) {
      // Stored before begin(), so that the destructor releases both even if begin() fails.
      fd_ = fd;
      decoder_ = new Decoder(kind, fd);
      return decoder_->begin(&error_);
    }
  }
  file_ = gzdopen(fd, "rb");
  if (!file_) {
    ::close(fd);
    error_ = QStringLiteral("out of memory");
    return false;
  }
  // Has to come before the first read, when zlib allocates its buffers.
  gzbuffer(file_, 256 * 1024);
  return true;
}

long LogReader::readSome(char* to, size_t size) {
  if (decoder_) {
    const long n = decoder_->read(to, size, &error_);
    if (n > 0) decodedOffset_ += n;
    return n;
  }
  const int n = gzread(file_, to, unsigned(size));
  if (n < 0) {
    int code = 0;
    const char* msg = gzerror(file_, &code);
    error_ =
        code == Z_ERRNO ? QString::fromLocal8Bit(std::strerror(errno)) : QString::fromUtf8(msg);
    return -1;
  }
  if (n == 0) {
    int code = 0;
    const char* msg = gzerror(file_, &code);
    // A gzip file cut off in the middle ends with Z_BUF_ERROR.
    if (code != Z_OK) {
      error_ = QString::fromUtf8(msg);
      return -1;
    }
  }
  return n;
}

// Moves the unread rest to the front and reads more behind it. With begin_ 700 and end_ 1000, 300
// bytes move and bufferOffset_ grows by 700, so offsets in the text stay right. False means the
// end or an error; eof_ and error_ tell which.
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
    // Makes next() mark the tail it finds later as overlong.
    discarding_ = true;
  }
  const long n = readSome(buf_.data() + end_, buf_.size() - end_);
  if (n < 0) return false;
  if (n == 0) {
    eof_ = true;
    return false;
  }
  end_ += size_t(n);
  return true;
}

bool LogReader::next(std::string_view* line) {
  overlong_ = false;
  if ((!file_ && !decoder_) || failed()) return false;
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
      // Counts the line end, so a run resumed here begins with the following line.
      consumed_ = bufferOffset_ + int64_t(begin_);
      return true;
    }
    scanned_ = end_;
    if (eof_ || !fill()) return false;
  }
}

bool LogReader::seek(int64_t offset) {
  if ((!file_ && !decoder_) || failed()) return false;
  // Offsets still covered by the buffer need no reading; its end is included, as the next fill()
  // continues there.
  if (offset >= bufferOffset_ && offset <= bufferOffset_ + int64_t(end_)) {
    begin_ = scanned_ = size_t(offset - bufferOffset_);
    consumed_ = offset;
    return true;
  }
  if (decoder_) {
    // The three libraries cannot seek: decode from the start and drop what
    // comes before the offset.
    if (offset < decodedOffset_) {
      if (!decoder_->begin(&error_)) return false;
      decodedOffset_ = 0;
    }
    while (decodedOffset_ < offset) {
      // The buffer serves as scratch space, and want never passes the offset, so the next read
      // starts exactly there. To skip 1,500,000 bytes, the first request is 1,048,576 and, if that
      // is filled, the next is 451,424.
      const size_t want = size_t(std::min<int64_t>(offset - decodedOffset_, int64_t(buf_.size())));
      const long n = readSome(buf_.data(), want);
      if (n < 0) return false;
      if (n == 0) return false;  // shorter than the offset
    }
    bufferOffset_ = consumed_ = offset;
    begin_ = end_ = scanned_ = 0;
    eof_ = false;
    return true;
  }
  // For plain text the size from open() shows at once that the offset is out of reach; gzseek
  // itself would accept it.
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
    // At the end of the data, a position equal to the offset means the text ends exactly there,
    // which is valid.
    return gztell(file_) >= offset;
  }
  return true;
}

}  // namespace qiv
