#pragma once

#include <QString>
#include <QVariant>
#include <memory>
#include <utility>

#include "store/DbError.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qiv {

// One prepared SQLite statement. Every failure throws DbError.
class Statement {
 public:
  Statement(sqlite3* db, const QString& sql);
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1. A null QVariant binds NULL; numbers bind as numbers.
  Statement& bind(int index, const QVariant& value);
  Statement& bindText(int index, const QString& value);
  Statement& bindInt64(int index, qint64 value);
  Statement& bindDouble(int index, double value);
  Statement& bindNull(int index);

  // True while a row is available; false when the statement is done.
  bool step();
  // Runs to completion, for statements that return no rows.
  void run();
  void reset();

  int columnCount() const;
  QString columnName(int col) const;
  // The declared type of the table column behind a result column (through
  // views too); empty for an expression or an untyped column.
  QString declaredType(int col) const;
  bool isNull(int col) const;
  // The value as SQLite holds it: NULL, qlonglong, double, QString or QByteArray.
  QVariant value(int col) const;
  QString text(int col) const;
  qint64 int64(int col) const;
  double real(int col) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int type(int col) const;
  // The UTF-8 bytes of a text column without a copy; valid until the next step.
  std::pair<const char*, int> rawText(int col) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  void check(int rc) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A connection to one database file.
class Database {
 public:
  enum class Mode { ReadWrite, ReadOnly };

  // Opens the file; a missing file is created with the full schema (read-write
  // only). Fails with DbError when the file cannot be opened, is not an SQLite
  // file, is not a qiv database or has a newer schema version.
  static Database open(const QString& path, Mode mode = Mode::ReadWrite);

  Database(Database&& o) noexcept;
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements that return no rows.
  void exec(const QString& sql);
  Statement prepare(const QString& sql) const { return Statement(db_, sql); }
  qint64 lastInsertId() const;
  int changes() const;
  bool readOnly() const;
  void close();
  // Off: a lock that another program holds is not waited for (the statement
  // fails with SQLITE_BUSY at once), for work that may as well be left out.
  void setLockWaiting(bool on);

  sqlite3* handle() const { return db_; }
  const QString& path() const { return path_; }

  // The busy handler's wait for a lock held by another program.
  struct BusyState;

 private:
  Database(sqlite3* db, QString path);
  sqlite3* db_;
  QString path_;
  std::unique_ptr<BusyState> wait_;
};

// BEGIN at construction, ROLLBACK at destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db, bool immediate = true);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Database& db_;
  bool open_ = true;
};

// An SQL identifier in double quotes, with embedded quotes doubled.
QString quoteIdentifier(const QString& name);

}  // namespace qiv
