/*
 * Splits CSV text into records with a scan that moves pos_ forward once and keeps the line count
 * for messages. A malformed record also returns true, so the caller must look at error() after
 * each call.
 */
#include "accounts/CsvReader.h"

namespace qiv::accounts {

bool CsvReader::next(QStringList& fields) {
  fields.clear();
  error_.clear();
  // A line break at the very end of the text thus adds no empty record.
  if (pos_ >= text_.size()) return false;
  QString field;
  bool quoted = false;
  // Stays set after the closing quote, so that only a comma or a line break may follow.
  bool wasQuoted = false;
  while (pos_ < text_.size()) {
    const QChar c = text_[pos_++];
    if (quoted) {
      if (c == u'"') {
        if (pos_ < text_.size() && text_[pos_] == u'"') {
          field += u'"';
          ++pos_;
        } else {
          quoted = false;
        }
      } else {
        if (c == u'\n') ++line_;
        field += c;
      }
      continue;
    }
    if (c == u'"') {
      if (!field.isEmpty() || wasQuoted) {
        error_ = QStringLiteral("字段中间有引号");
        return true;
      }
      quoted = wasQuoted = true;
    } else if (c == u',') {
      fields << field;
      field.clear();
      wasQuoted = false;
    } else if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && pos_ < text_.size() && text_[pos_] == u'\n') ++pos_;
      ++line_;
      fields << field;
      return true;
    } else if (wasQuoted) {
      error_ = QStringLiteral("引号后还有字符");
      return true;
    } else {
      field += c;
    }
  }
  if (quoted) {
    error_ = QStringLiteral("引号没有结束");
    return true;
  }
  // The last record may end without a line break.
  fields << field;
  return true;
}

}  // namespace qiv::accounts
