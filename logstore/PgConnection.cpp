/*
 * Wraps libpq so that results, connections and transactions free themselves and failures become
 * exceptions. Statements pass through check, which takes ownership of the result before judging
 * it, and errors end in fail, which builds the message. A COPY starts as an ordinary statement and
 * then has to be read or written to its end, since the connection takes no other command until its
 * last result has been fetched.
 */
#include "logstore/PgConnection.h"

#include <libpq-fe.h>

#include "logstore/LogStoreUrl.h"

namespace qiv {

namespace {

// libpq ends its messages with a newline, which would break up the message built around them.
QString trimmed(const char* s) { return QString::fromUtf8(s ? s : "").trimmed(); }

// The first words of a statement, for messages.
QString statementName(const QString& sql) {
  QString s = sql.simplified();
  if (s.size() > 40) s = s.left(40) + QStringLiteral("...");
  return s;
}

}  // namespace

PgResult& PgResult::operator=(PgResult&& o) noexcept {
  if (this != &o) {
    if (r_) PQclear(r_);
    r_ = std::exchange(o.r_, nullptr);
  }
  return *this;
}

PgResult::~PgResult() {
  if (r_) PQclear(r_);
}

int PgResult::rows() const { return r_ ? PQntuples(r_) : 0; }

bool PgResult::isNull(int row, int col) const { return PQgetisnull(r_, row, col) != 0; }

// SQL NULL gives a null QString, an empty value an empty one that is not null.
QString PgResult::text(int row, int col) const {
  if (isNull(row, col)) return {};
  return QString::fromUtf8(PQgetvalue(r_, row, col), PQgetlength(r_, row, col));
}

// NULL reads as 0, so a caller that must tell the two apart asks isNull first.
qint64 PgResult::int64(int row, int col) const {
  return isNull(row, col) ? 0 : QByteArray(PQgetvalue(r_, row, col)).toLongLong();
}

PgConnection PgConnection::open(const QString& url) {
  const QString name = withoutPassword(url);
  const QByteArray uri = url.toUtf8();
  // Given before the URI, so that the URI's own values win.
  const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {"15", "qiv", uri.constData(), nullptr};
  // The final 1 makes libpq expand dbname as a connection URI instead of taking it as a plain
  // database name.
  PGconn* c = PQconnectdbParams(keys, values, 1);
  if (!c) throw LogStoreError(QStringLiteral("log store %1: out of memory").arg(name));
  if (PQstatus(c) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish, which is needed even
    // after a failed connect.
    const QString why = trimmed(PQerrorMessage(c));
    PQfinish(c);
    throw LogStoreError(QStringLiteral("log store %1: cannot connect: %2").arg(name, why));
  }
  // From here conn owns the connection and closes it if the SET statements throw.
  PgConnection conn(c, name, url);
  // Dates and times are exchanged in ISO form; quiet notices stay off stderr.
  conn.exec(QStringLiteral("SET DateStyle = ISO; SET client_min_messages = warning"));
  return conn;
}

PgConnection& PgConnection::operator=(PgConnection&& o) noexcept {
  if (this != &o) {
    if (c_) PQfinish(c_);
    c_ = std::exchange(o.c_, nullptr);
    name_ = std::move(o.name_);
    url_ = std::move(o.url_);
  }
  return *this;
}

PgConnection::~PgConnection() {
  if (copyBuffer_) PQfreemem(copyBuffer_);
  if (c_) PQfinish(c_);
}

// Prefers the result's own message and falls back on the connection's, as when libpq returned no
// result. It does not free r.
void PgConnection::fail(const QString& what, PGresult* r) const {
  QString why = r ? trimmed(PQresultErrorMessage(r)) : QString();
  if (why.isEmpty()) why = trimmed(PQerrorMessage(c_));
  if (PQstatus(c_) == CONNECTION_BAD) why = QStringLiteral("connection lost: ") + why;
  throw LogStoreError(QStringLiteral("log store %1: %2: %3").arg(name_, what, why));
}

PgResult PgConnection::check(PGresult* r, const QString& sql) {
  // Owned first, so that the throw in fail frees it. The COPY states count as success because
  // beginCopyIn and beginCopyOut come through here.
  PgResult result(r);
  const auto st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_COPY_IN &&
      st != PGRES_COPY_OUT) {
    fail(statementName(sql), r);
  }
  return result;
}

PgResult PgConnection::exec(const QString& sql) {
  return check(PQexec(c_, sql.toUtf8().constData()), sql);
}

PgResult PgConnection::execParams(const QString& sql, const PgParams& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  // The pointers refer into params; an absent value is sent as NULL.
  for (const auto& p : params) values.push_back(p ? p->constData() : nullptr);
  return check(PQexecParams(c_, sql.toUtf8().constData(), int(values.size()), nullptr,
                            values.data(), nullptr, nullptr, 0),
               sql);
}

void PgConnection::beginCopyIn(const QString& sql) { exec(sql); }

void PgConnection::putCopyData(const char* data, int n) {
  // Success means only that libpq took the data; a row the server refuses shows up in endCopyIn.
  if (PQputCopyData(c_, data, n) != 1) fail(QStringLiteral("COPY"));
}

void PgConnection::endCopyIn() {
  if (PQputCopyEnd(c_, nullptr) != 1) fail(QStringLiteral("COPY"));
  PGresult* r;
  bool failed = false;
  PgResult bad;
  // Read until null even after a failure, or the next statement would be refused. The first bad
  // result is kept for its message.
  while ((r = PQgetResult(c_)) != nullptr) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK && !failed) {
      failed = true;
      bad = PgResult(r);
    } else {
      PQclear(r);
    }
  }
  if (failed) fail(QStringLiteral("COPY"), bad.handle());
}

void PgConnection::beginCopyOut(const QString& sql) { exec(sql); }

const char* PgConnection::getCopyData(int* n) {
  if (copyBuffer_) {
    PQfreemem(copyBuffer_);
    copyBuffer_ = nullptr;
  }
  // Waits for one row: a positive value is its length, -1 the end and -2 an error.
  const int got = PQgetCopyData(c_, &copyBuffer_, 0);
  if (got > 0) {
    *n = got;
    return copyBuffer_;
  }
  if (got == -2) fail(QStringLiteral("COPY"));
  // The end: the command's own result says whether it went through.
  PGresult* r;
  PgResult bad;
  while ((r = PQgetResult(c_)) != nullptr) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK && !bad.handle()) {
      bad = PgResult(r);
    } else {
      PQclear(r);
    }
  }
  if (bad.handle()) fail(QStringLiteral("COPY"), bad.handle());
  *n = 0;
  return nullptr;
}

PgTransaction::PgTransaction(PgConnection& c) : c_(c) { c_.exec(QStringLiteral("BEGIN")); }

PgTransaction::~PgTransaction() {
  // Calls PQexec directly because a destructor must not throw. On a lost connection the server
  // rolls back by itself.
  if (open_ && PQstatus(c_.handle()) == CONNECTION_OK) {
    PGresult* r = PQexec(c_.handle(), "ROLLBACK");
    PQclear(r);
  }
}

void PgTransaction::commit() {
  // If this throws, open_ is still true and the destructor sends ROLLBACK.
  PgResult r = c_.exec(QStringLiteral("COMMIT"));
  open_ = false;
  // A transaction that failed earlier answers COMMIT with ROLLBACK.
  if (qstrcmp(PQcmdStatus(r.handle()), "COMMIT") != 0) {
    c_.fail(QStringLiteral("COMMIT"), r.handle());
  }
}

}  // namespace qiv
