#pragma once

#include <QMap>
#include <QString>
#include <string>

#include "store/Error.h"

struct sqlite3;

namespace qiv {

// A failed database operation: SQLite's extended result code and its message.
// Its message() is report("错误:"), the form the windows and qivctl show.
class DbError : public Error {
 public:
  DbError(int number, QString description);
  // The error of the last call on a connection. Trouble with the file itself
  // (see isDatabaseTrouble) names the file and what the operator can do.
  static DbError fromHandle(sqlite3* db, int rc);
  // An error about the database file at path: its name and, for trouble with
  // the file, what the operator can do are added to the engine's text.
  static DbError forFile(int number, const QString& engineText, const QString& path,
                         const QString& todo = {});
  // The same, naming the file whatever the error: opening it failed.
  static DbError openingFile(int number, const QString& engineText, const QString& path);

  int number() const { return number_; }
  const QString& description() const { return description_; }
  // prefix + number + " " + description, the form the grid windows show.
  QString report(const QString& prefix = QStringLiteral("Error:")) const;
  // What the engine's words mean, in Chinese: which column, which value
  // (looked up by column name in values, any letter case), what is allowed.
  // Empty when there is nothing to add to the description.
  QString meaning(const QMap<QString, QString>& values = {}) const;
  // report(prefix), and the meaning on a line of its own when there is one.
  QString explained(const QString& prefix = QStringLiteral("Error:"),
                    const QMap<QString, QString>& values = {}) const;
  // report() with its English prefix.
  const char* what() const noexcept override { return what_.c_str(); }
  QString line() const override { return message(); }
  int exitStatus() const override { return isDatabaseTrouble() ? 4 : 1; }

  // True when the file or the engine failed rather than the statement: a
  // file that cannot be opened, is damaged, is not a qiv database or has a
  // newer schema; a failed read or write, a full disk, a lock that was not
  // given up, a read-only file. qivctl exits with 4 for these.
  bool isDatabaseTrouble() const;

 private:
  int number_;
  QString description_;
  std::string what_;
};

}  // namespace qiv
