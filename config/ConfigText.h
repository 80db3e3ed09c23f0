#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace qiv {

// The lines of a configuration file's bytes. A line ends at CR, CR LF or LF
// alone; the last line needs no terminator, and an empty file has no line.
// The text is code page 936 (decoded as GB18030), or UTF-8 when the file
// begins with the UTF-8 byte order mark or is valid UTF-8 as a whole and
// holds more than ASCII.
class ConfigText {
 public:
  explicit ConfigText(QByteArray bytes);

  qsizetype lineCount() const { return lines_.size(); }
  // Line i (from 0) decoded, or nothing when its bytes do not decode.
  std::optional<QString> line(qsizetype i) const;

 private:
  QByteArray bytes_;
  bool utf8_ = false;
  // Start and length of each line in bytes_.
  QList<QPair<qsizetype, qsizetype>> lines_;
};

}  // namespace qiv
