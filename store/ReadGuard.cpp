#include "store/ReadGuard.h"

#include <sqlite3.h>

#include <QSet>

namespace qiv {

namespace {

QString lower(const char* s) { return QString::fromUtf8(s).toLower(); }

// Built-in functions that depend on their arguments only and change nothing.
// random(), changes(), load_extension() and the like are not here, nor
// printf() and format(): printf('%.*c', 1000000000, 'x') runs for seconds
// inside one call, where the query clock cannot stop it.
const QSet<QString>& allowedFunctions() {
  static const QSet<QString> names = {
      "abs",      "char",         "coalesce",   "glob",       "hex",          "ifnull",    "iif",
      "instr",    "length",       "like",       "likelihood", "likely",       "unlikely",  "lower",
      "upper",    "ltrim",        "rtrim",      "trim",       "max",          "min",       "nullif",
      "quote",    "replace",      "round",      "sign",       "substr",       "substring", "typeof",
      "unicode",  "unhex",        "concat",     "concat_ws",  "octet_length", "date",      "time",
      "datetime", "julianday",    "strftime",   "unixepoch",  "count",        "sum",       "total",
      "avg",      "group_concat", "string_agg", "ceil",       "ceiling",      "floor",     "trunc",
      "sqrt",     "pow",          "power",      "mod",        "exp",          "ln",        "log",
      "log10",    "log2",         "pi"};
  return names;
}

// Tables and views that reading the record source touches.
struct Reach {
  QSet<QString> tables;
  QSet<QString> views;
  bool denied = false;
};

int collect(void* data, int action, const char* a3, const char*, const char*, const char* view) {
  auto* reach = static_cast<Reach*>(data);
  if (action == SQLITE_READ && a3) reach->tables.insert(lower(a3));
  if (view) reach->views.insert(lower(view));
  return SQLITE_OK;
}

int check(const Reach* reach, int action, const char* a3, const char* a4, const char* view) {
  switch (action) {
    case SQLITE_SELECT:
      return SQLITE_OK;
    case SQLITE_READ:
      if (!a3 || !reach->tables.contains(lower(a3))) return SQLITE_DENY;
      if (view && !reach->views.contains(lower(view))) return SQLITE_DENY;
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      return a4 && allowedFunctions().contains(lower(a4)) ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

int guard(void* data, int action, const char* a3, const char* a4, const char*, const char* view) {
  auto* reach = static_cast<Reach*>(data);
  const int verdict = check(reach, action, a3, a4, view);
  if (verdict != SQLITE_OK) reach->denied = true;
  return verdict;
}

// Removes the authorizer however preparing ends.
class AuthorizerScope {
 public:
  AuthorizerScope(sqlite3* db,
                  int (*fn)(void*, int, const char*, const char*, const char*, const char*),
                  void* data)
      : db_(db) {
    sqlite3_set_authorizer(db_, fn, data);
  }
  ~AuthorizerScope() { sqlite3_set_authorizer(db_, nullptr, nullptr); }
  AuthorizerScope(const AuthorizerScope&) = delete;
  AuthorizerScope& operator=(const AuthorizerScope&) = delete;

 private:
  sqlite3* db_;
};

}  // namespace

Statement prepareGuardedRead(Database& db, const QString& sql, const QString& source) {
  Reach reach;
  {
    AuthorizerScope scope(db.handle(), collect, &reach);
    Statement probe = db.prepare(QStringLiteral("SELECT * FROM ") + quoteIdentifier(source));
  }
  reach.tables.insert(source.toLower());

  const QByteArray utf8 = sql.toUtf8();
  const char* tail = nullptr;
  sqlite3_stmt* raw = nullptr;
  int rc;
  {
    AuthorizerScope scope(db.handle(), guard, &reach);
    rc = sqlite3_prepare_v2(db.handle(), utf8.constData(), int(utf8.size()), &raw, &tail);
  }
  if (rc != SQLITE_OK) {
    const DbError e = DbError::fromHandle(db.handle(), rc);
    // A refusal reads the same whichever rule refused it.
    if (reach.denied) throw DbError(SQLITE_AUTH, e.description());
    throw e;
  }
  const bool more = tail && !QByteArray(tail).trimmed().isEmpty();
  sqlite3_finalize(raw);
  if (more) {
    throw DbError(SQLITE_AUTH, QStringLiteral("not authorized: a second statement"));
  }
  if (!raw) throw DbError(SQLITE_MISUSE, QStringLiteral("empty statement"));
  // The text passed; prepare it again as an ordinary statement for the caller.
  AuthorizerScope scope(db.handle(), guard, &reach);
  return db.prepare(sql);
}

}  // namespace qiv
