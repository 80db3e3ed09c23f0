#pragma once

#include <QString>
#include <cstdint>
#include <string_view>
#include <vector>

typedef struct gzFile_s* gzFile;

namespace qiv {

// Reads a log file line by line, plain or compressed with gzip, xz, bzip2 or
// zstd (told apart by their first bytes, whatever the file is called). Only
// complete lines are returned: an unterminated last line is still being
// written and is left for the next run.
class LogReader {
 public:
  LogReader() = default;
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  bool open(const QString& path);
  const QString& error() const { return error_; }
  bool failed() const { return !error_.isEmpty(); }

  int64_t device() const { return device_; }
  int64_t inode() const { return inode_; }

  // The next complete line without its line end; false at the end of the data
  // or on a read error (see failed()).
  bool next(std::string_view* line);
  // True when the line just returned was cut short because it is too long to
  // be a log line.
  bool overlong() const { return overlong_; }
  // Moves to a byte offset of the uncompressed text that a previous run read
  // up to, or back to the start. False when the text is shorter than that, or
  // on a read error.
  bool seek(int64_t offset);
  // The offset just after the last complete line returned.
  int64_t position() const { return consumed_; }
  // True at the end when bytes without a line end were left over.
  bool partial() const { return eof_ && (end_ > begin_ || discarding_); }

 private:
  bool fill();
  // Reads decompressed bytes; -1 on an error (error_ set), 0 at the end.
  long readSome(char* to, size_t size);
  bool restart();
  struct Decoder;
  Decoder* decoder_ = nullptr;  // xz, bzip2 or zstd; gzip and plain text go through file_
  int fd_ = -1;
  int64_t decodedOffset_ = 0;  // bytes the decoder has given so far
  gzFile file_ = nullptr;
  QString path_;
  QString error_;
  int64_t device_ = 0;
  int64_t inode_ = 0;
  bool regular_ = false;
  int64_t size_ = 0;
  std::vector<char> buf_;
  size_t begin_ = 0, end_ = 0, scanned_ = 0;
  int64_t bufferOffset_ = 0;  // offset of buf_[0] in the text
  int64_t consumed_ = 0;
  bool eof_ = false;
  bool discarding_ = false;
  bool overlong_ = false;
};

}  // namespace qiv
