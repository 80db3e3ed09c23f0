#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace qiv {

// Builds CSV text (RFC 4180) a line at a time: fields separated by commas, a
// field quoted when it holds a comma, a quote or a line break (its quotes
// doubled), CR LF at the end of each line. The bytes of a field are written
// as given, so the text is in the encoding of the fields.
class CsvWriter {
 public:
  // start: bytes before the first line, such as a byte order mark.
  explicit CsvWriter(QByteArrayView start = {}) : out_(start.toByteArray()) {}

  void field(QByteArrayView bytes);
  void endLine();

  // Everything written since the last clear.
  const QByteArray& bytes() const { return out_; }
  // Starts afresh, keeping the memory for the next lines.
  void clear();

 private:
  QByteArray out_;
  bool lineStart_ = true;
};

}  // namespace qiv
