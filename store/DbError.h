#pragma once

#include <QString>
#include <exception>
#include <string>

struct sqlite3;

namespace qiv {

// A failed database operation: SQLite's extended result code and its message.
class DbError : public std::exception {
 public:
  DbError(int number, QString description);
  // The error of the last call on a connection.
  static DbError fromHandle(sqlite3* db, int rc);

  int number() const { return number_; }
  const QString& description() const { return description_; }
  // prefix + number + " " + description, the form the grid windows show.
  QString report(const QString& prefix = QStringLiteral("Error:")) const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int number_;
  QString description_;
  std::string what_;
};

}  // namespace qiv
