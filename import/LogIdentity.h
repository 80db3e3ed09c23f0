#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace qiv {

class LogReader;

// A log is known by a hash of its first line, with the blank lines before
// it, if any: a file that Squid or logrotate renamed, copied or compressed is
// the same log, and a file truncated and written anew starts with another
// line and is a new one. Both log stores keep their progress under this key.
class LogIdentity {
 public:
  // Reads the start of a log just opened, up to its first line that is not
  // blank. False when no such complete line is there yet (the reader's
  // error() and partial() say why).
  bool read(LogReader& in);
  const QString& key() const { return key_; }

  // Sets the reader to go on after the first `offset` bytes: *have is false
  // when nothing follows, else *line is the next line. False when the text
  // is shorter than that, or on a read error.
  bool resume(LogReader& in, qint64 offset, std::string_view* line, bool* have) const;

 private:
  QString key_;
  std::string_view first_;  // valid until the reader moves
  bool blanks_ = false;
};

}  // namespace qiv
