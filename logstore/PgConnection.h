#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "store/Error.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace qiv {

// A failed operation on the PostgreSQL log store. The message names the store
// (its URI without any password) and says what failed.
class LogStoreError : public Error {
 public:
  explicit LogStoreError(const QString& message) : Error(message) {}
};

// One result of a statement; frees itself.
class PgResult {
 public:
  explicit PgResult(PGresult* r = nullptr) : r_(r) {}
  PgResult(PgResult&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
  PgResult& operator=(PgResult&& o) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  ~PgResult();

  int rows() const;
  bool isNull(int row, int col) const;
  QString text(int row, int col) const;
  qint64 int64(int row, int col) const;
  PGresult* handle() const { return r_; }

 private:
  PGresult* r_;
};

using PgParams = std::vector<std::optional<QByteArray>>;

// A connection to the PostgreSQL log store through libpq. The URI is libpq's
// own, so its environment variables (PGHOST, PGUSER, ...) and ~/.pgpass apply.
// Every failure throws LogStoreError.
class PgConnection {
 public:
  static PgConnection open(const QString& url);

  PgConnection(PgConnection&& o) noexcept
      : c_(std::exchange(o.c_, nullptr)), name_(std::move(o.name_)), url_(std::move(o.url_)) {}
  PgConnection& operator=(PgConnection&& o) noexcept;
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  ~PgConnection();

  // Runs statements without parameters.
  PgResult exec(const QString& sql);
  // One statement, its values passed as parameters (text form), never spliced
  // into the SQL.
  PgResult execParams(const QString& sql, const PgParams& params);

  // COPY ... FROM STDIN: begin, send data, end (which waits for the server).
  void beginCopyIn(const QString& sql);
  void putCopyData(const char* data, int n);
  void endCopyIn();

  // COPY ... TO STDOUT: begin, then the next block of data (nullptr at the
  // end). The block is valid until the next call.
  void beginCopyOut(const QString& sql);
  const char* getCopyData(int* n);

  const QString& storeName() const { return name_; }
  // Another connection to the same store, as this one was opened.
  PgConnection openAnother() const { return open(url_); }
  PGconn* handle() const { return c_; }

  // Throws LogStoreError for what failed, with the server's or libpq's words.
  [[noreturn]] void fail(const QString& what, PGresult* r = nullptr) const;

 private:
  PgConnection(PGconn* c, QString name, QString url)
      : c_(c), name_(std::move(name)), url_(std::move(url)) {}
  PgResult check(PGresult* r, const QString& sql);
  PGconn* c_;
  QString name_;
  QString url_;
  char* copyBuffer_ = nullptr;
};

// BEGIN at construction, ROLLBACK at destruction unless committed.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& c);
  ~PgTransaction();
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;
  void commit();

 private:
  PgConnection& c_;
  bool open_ = true;
};

}  // namespace qiv
