/*
 * Appends each field to one byte buffer, with lineStart_ deciding whether a comma goes first.
 */
#include "store/CsvWriter.h"

namespace qiv {

void CsvWriter::field(QByteArrayView bytes) {
  if (!lineStart_) out_ += ',';
  lineStart_ = false;
  bool quote = false;
  for (char c : bytes) quote = quote || c == ',' || c == '"' || c == '\r' || c == '\n';
  if (!quote) {
    out_ += bytes;
    return;
  }
  out_ += '"';
  // Each quote goes in twice: a"b comes out as "a""b".
  for (char c : bytes) {
    if (c == '"') out_ += '"';
    out_ += c;
  }
  out_ += '"';
}

void CsvWriter::endLine() {
  out_ += "\r\n";
  lineStart_ = true;
}

void CsvWriter::clear() {
  out_.resize(0);
  lineStart_ = true;
}

}  // namespace qiv
