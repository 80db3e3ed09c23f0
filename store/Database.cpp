#include "store/Database.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include "store/LockWait.h"
#include "store/Schema.h"

namespace qiv {

// ---- Waiting for a lock ----------------------------------------------------

namespace {

// The connection whose busy handler is showing its wait right now. While the
// wait is shown the windows go on painting; the engine must not be called on
// the waiting connection from there, so such a call fails as locked.
sqlite3* waitingConnection = nullptr;

void refuseWhileWaiting(sqlite3* db) {
  if (db && db == waitingConnection) {
    throw DbError(SQLITE_BUSY, QString::fromUtf8(sqlite3_errstr(SQLITE_BUSY)));
  }
}

// SQLite asks this each time it finds the lock it needs taken; count is 0 the
// first time for one lock.
QString lockWaitText(const QString& path) {
  return QStringLiteral("数据库 %1 正被另一个程序使用（例如日志导入），正在等待……").arg(path);
}

}  // namespace

struct Database::BusyState {
  sqlite3* db;
  LockWait wait;
};

namespace {

// SQLite asks this each time it finds the lock it needs taken; count is 0 the
// first time for one lock.
int busyHandler(void* arg, int count) {
  auto* state = static_cast<Database::BusyState*>(arg);
  if (count == 0) state->wait.restart();
  sqlite3* const outer = std::exchange(waitingConnection, state->db);
  const bool again = state->wait.keepWaiting();
  waitingConnection = outer;
  return again ? 1 : 0;
}

}  // namespace

// ---- Statement -------------------------------------------------------------

Statement::Statement(sqlite3* db, const QString& sql) : db_(db) {
  refuseWhileWaiting(db_);
  const QByteArray utf8 = sql.toUtf8();
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, utf8.constData(), int(utf8.size()), &stmt_, &tail);
  finishShownLockWait();
  if (rc != SQLITE_OK) throw DbError::fromHandle(db_, rc);
  if (!stmt_) throw DbError(SQLITE_MISUSE, QStringLiteral("empty statement"));
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check(int rc) const {
  if (rc != SQLITE_OK) throw DbError::fromHandle(db_, rc);
}

Statement& Statement::bind(int index, const QVariant& v) {
  if (!v.isValid() || v.isNull()) return bindNull(index);
  switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return bindInt64(index, v.toLongLong());
    case QMetaType::ULongLong:
      return bindInt64(index, qint64(v.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
      return bindDouble(index, v.toDouble());
    case QMetaType::QByteArray: {
      const QByteArray b = v.toByteArray();
      check(sqlite3_bind_blob64(stmt_, index, b.constData(), sqlite3_uint64(b.size()),
                                SQLITE_TRANSIENT));
      return *this;
    }
    default:
      return bindText(index, v.toString());
  }
}

Statement& Statement::bindText(int index, const QString& value) {
  const QByteArray utf8 = value.toUtf8();
  check(sqlite3_bind_text64(stmt_, index, utf8.constData(), sqlite3_uint64(utf8.size()),
                            SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bindInt64(int index, qint64 value) {
  check(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bindDouble(int index, double value) {
  check(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bindNull(int index) {
  check(sqlite3_bind_null(stmt_, index));
  return *this;
}

bool Statement::step() {
  refuseWhileWaiting(db_);
  const int rc = sqlite3_step(stmt_);
  finishShownLockWait();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  const DbError err = DbError::fromHandle(db_, rc);
  sqlite3_reset(stmt_);
  throw err;
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

QString Statement::columnName(int col) const {
  return QString::fromUtf8(sqlite3_column_name(stmt_, col));
}

QString Statement::declaredType(int col) const {
  return QString::fromUtf8(sqlite3_column_decltype(stmt_, col));
}

bool Statement::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

int Statement::type(int col) const { return sqlite3_column_type(stmt_, col); }

QVariant Statement::value(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
      return QVariant(qlonglong(sqlite3_column_int64(stmt_, col)));
    case SQLITE_FLOAT:
      return QVariant(sqlite3_column_double(stmt_, col));
    case SQLITE_TEXT:
      return QVariant(text(col));
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(stmt_, col);
      return QVariant(QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(stmt_, col)));
    }
    default:
      return QVariant();
  }
}

QString Statement::text(int col) const {
  const auto [p, n] = rawText(col);
  return QString::fromUtf8(p, n);
}

std::pair<const char*, int> Statement::rawText(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return {p ? p : "", sqlite3_column_bytes(stmt_, col)};
}

qint64 Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

// ---- Database --------------------------------------------------------------

namespace {}  // namespace

namespace {

void setUp(Database& db, Database::Mode mode) {
  const QString& path = db.path();
  // One statement, so both come from the same snapshot of a file that another
  // program may be creating right now.
  int version = 0;
  int objects = 0;
  {
    Statement st =
        db.prepare(QStringLiteral("SELECT (SELECT user_version FROM pragma_user_version), "
                                  "(SELECT count(*) FROM sqlite_master)"));
    if (st.step()) {
      version = int(st.int64(0));
      objects = int(st.int64(1));
    }
  }
  if (version > kSchemaVersion) {
    throw DbError::forFile(SQLITE_NOTADB,
                           QStringLiteral("database has schema version %1, newer than this "
                                          "program's %2")
                               .arg(QString::number(version), QString::number(kSchemaVersion)),
                           path,
                           QStringLiteral("它由较新版本的 qiv 写过：请用那个版本打开它，"
                                          "或从备份恢复适合本版本的文件"));
  }
  if (version == 0 && objects > 0) {
    throw DbError::forFile(SQLITE_NOTADB, QStringLiteral("not a qiv database"), path);
  }
  if (mode == Database::Mode::ReadWrite) {
    db.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    if (version == 0) {
      createSchema(db);
    } else if (version < kSchemaVersion) {
      migrateSchema(db, version);
    }
  } else if (version == 0) {
    throw DbError::forFile(SQLITE_NOTADB, QStringLiteral("not a qiv database"), path);
  }
}

}  // namespace

Database Database::open(const QString& path, Mode mode) {
  const bool exists = QFileInfo::exists(path);
  if (!exists && mode == Mode::ReadOnly) {
    throw DbError::forFile(SQLITE_CANTOPEN, QStringLiteral("unable to open database file"), path);
  }
  int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
              SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (!exists) flags |= SQLITE_OPEN_CREATE;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, flags, nullptr);
  Database db(raw, path);
  if (rc != SQLITE_OK) {
    const int number = raw ? sqlite3_extended_errcode(raw) : rc;
    throw DbError::openingFile(number ? number : rc,
                               QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)),
                               path);
  }
  sqlite3_extended_result_codes(raw, 1);
  // A log writer and the billing tool work on the file at the same time: a
  // lock that the other holds is waited for, as long as an import can take.
  sqlite3_busy_handler(raw, busyHandler, db.wait_.get());

  // Reading the header tells a non-SQLite file apart before anything is written.
  // A new file that another program is creating at this moment can answer
  // SQLITE_BUSY without the busy handler being asked (while it switches to
  // WAL), so the whole set-up is retried for a while.
  LockWait wait(lockWaitText(path));
  for (;;) {
    try {
      setUp(db, mode);
      break;
    } catch (const DbError& e) {
      if ((e.number() & 0xff) != SQLITE_BUSY || !wait.keepWaiting()) throw;
    }
  }
  return db;
}

Database::Database(sqlite3* db, QString path)
    : db_(db), path_(std::move(path)), wait_(new BusyState{db, LockWait(lockWaitText(path_))}) {}

Database::Database(Database&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), path_(std::move(o.path_)), wait_(std::move(o.wait_)) {}

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    path_ = o.path_;
    wait_ = std::move(o.wait_);
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() {
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

void Database::exec(const QString& sql) {
  refuseWhileWaiting(db_);
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &msg);
  finishShownLockWait();
  if (rc != SQLITE_OK) {
    const QString text = msg ? QString::fromUtf8(msg) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_free(msg);
    throw DbError::forFile(sqlite3_extended_errcode(db_), text, path_);
  }
}

qint64 Database::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int Database::changes() const { return sqlite3_changes(db_); }

bool Database::readOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

void Database::setLockWaiting(bool on) {
  if (on) {
    sqlite3_busy_handler(db_, busyHandler, wait_.get());
  } else {
    sqlite3_busy_handler(db_, nullptr, nullptr);
  }
}

// ---- Transaction -----------------------------------------------------------

Transaction::Transaction(Database& db, bool immediate) : db_(db) {
  db_.exec(immediate ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
}

Transaction::~Transaction() {
  if (open_) {
    try {
      db_.exec(QStringLiteral("ROLLBACK"));
    } catch (const DbError&) {
      // The transaction is gone already (the engine rolled it back itself).
    }
  }
}

void Transaction::commit() {
  db_.exec(QStringLiteral("COMMIT"));
  open_ = false;
}

QString quoteIdentifier(const QString& name) {
  QString q = name;
  q.replace('"', QStringLiteral("\"\""));
  return '"' + q + '"';
}

}  // namespace qiv
