#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "import/LineBatch.h"

namespace qiv {

class LogReader;
class SquidConverter;

// Reads a log batch by batch: each line is converted, and the rows, the
// rejected lines and the count of each kind of skipped line go into the
// batch. A line that shows the file cannot be billed ends the batch before
// it, as the last one; so does a read error, which the batch carries.
class BatchReader {
 public:
  // A rejected line is kept up to this many bytes.
  static constexpr size_t kKeptText = 64 * 1024;

  // The reader stands at `offset` (after line `lineNo`), and has given
  // `first` when `have`.
  BatchReader(LogReader& in, SquidConverter& converter, std::string_view first, bool have,
              int64_t lineNo, int64_t offset)
      : in_(in),
        converter_(converter),
        line_(first),
        have_(have),
        lineNo_(lineNo),
        offset_(offset) {}

  // The next batch, of at most `lines` lines and about `bytes` bytes of
  // kept text. Not to be called after the last one.
  std::unique_ptr<LineBatch> next(int64_t lines, size_t bytes);

 private:
  LogReader& in_;
  SquidConverter& converter_;
  std::string_view line_;
  bool have_;
  int64_t lineNo_;
  int64_t offset_;
};

}  // namespace qiv
