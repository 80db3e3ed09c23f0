#pragma once

#include <QString>
#include <QStringList>

namespace qiv::accounts {

// Reads CSV text (RFC 4180: quoted fields may hold commas, quotes doubled
// and line breaks) a record at a time.
class CsvReader {
 public:
  explicit CsvReader(QString text) : text_(std::move(text)) {}
  // The next record's fields; false at the end. After a record that does
  // not read, error() says why.
  bool next(QStringList& fields);
  // The line the next record starts on (from 1).
  qint64 line() const { return line_; }
  const QString& error() const { return error_; }

 private:
  QString text_;
  qsizetype pos_ = 0;
  qint64 line_ = 1;
  QString error_;
};

}  // namespace qiv::accounts
