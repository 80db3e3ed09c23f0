#include "store/Schema.h"

#include <QStringList>

#include "store/Database.h"
#include "store/DbError.h"

namespace qiv {

namespace {

// Times of day and dates are text in the forms SQLite's date functions use;
// whole-number columns must hold integers in range, so that a bad edit in a
// grid is refused by the database and never stored.
#define QIV_TIME_CHECK(col)                                                             \
  "CHECK (" col " IS NULL OR (" col " GLOB '[0-2][0-9]:[0-5][0-9]:[0-5][0-9]' AND " col \
  " < "                                                                                 \
  "'24'))"
#define QIV_DATE_CHECK(col)         \
  "CHECK (" col " IS NULL OR (" col \
  " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' AND date(" col ", '+0 days') IS " col "))"
// The log table's dates and times refuse just what the two checks above
// refuse, for less: a value they accept (every row an import writes) costs
// one call of date() or time() instead of a pattern match and a call. The
// first alternative never lets through a value the check of before refuses
// (date() with a modifier gives only YYYY-MM-DD or -YYYY-MM-DD of a real
// day; time() gives HH:MM:SS with an hour up to 24, hence the comparison),
// and that check follows as the second, so the two accept the same values.
// The first digits are looked at first, so that 'now' never reaches date()
// or time(), which would fail on it with an error instead of the check's.
// Written without brackets around the first alternative, so that the text
// starts with the column's name, which DbError's explanation of a refusal
// reads (AND binds before OR).
#define QIV_LOG_DATE_CHECK(col)                                                             \
  "CHECK (" col " >= '0' AND " col " < ':' AND date(" col ", '+0 days') IS " col " OR " col \
  " IS NULL OR (" col " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' AND date(" col    \
  ", '+0 days') IS " col "))"
#define QIV_LOG_TIME_CHECK(col)                                                   \
  "CHECK (" col " >= '0' AND " col " < '24' AND time(" col ") IS " col " OR " col \
  " IS NULL OR (" col " GLOB '[0-2][0-9]:[0-5][0-9]:[0-5][0-9]' AND " col " < '24'))"
#define QIV_INT_CHECK(col, lo, hi) \
  "CHECK (" col " IS NULL OR (typeof(" col ") = 'integer' AND " col " BETWEEN " lo " AND " hi "))"
#define QIV_FEE(col) col " INTEGER " QIV_INT_CHECK(col, "-2147483648", "2147483647")
#define QIV_CLASS(col) col " INTEGER " QIV_INT_CHECK(col, "-32768", "32767")
#define QIV_COUNTER(col) \
  col " INTEGER " QIV_INT_CHECK(col, "-9223372036854775808", "9223372036854775807")

const char* const kSchemaSql =
    "CREATE TABLE groups ("
    " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
    " \"group\" TEXT,"
    " name TEXT);"

    "CREATE TABLE emails ("
    " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT,"
    " email TEXT);"

    "CREATE TABLE timezone ("
    " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
    " StartupTime TEXT " QIV_TIME_CHECK("StartupTime") ","
    " EndTime TEXT " QIV_TIME_CHECK("EndTime") ","
    " " QIV_FEE("TimeFee") ","
    " " QIV_FEE("Rate") ","
    " " QIV_CLASS("Type") ");"

    "CREATE TABLE IPZone ("
    " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
    " StartupAddr TEXT,"
    " EndAddr TEXT,"
    " " QIV_FEE("SendFee") ","
    " " QIV_FEE("RecvdFee") ","
    " " QIV_FEE("TimeFee") ","
    " " QIV_CLASS("Type") ");"

    // No numbers the rows of one billing run from 1: the table is emptied
    // before every run and the rowid then starts again at 1.
    "CREATE TABLE output ("
    " No INTEGER PRIMARY KEY,"
    " GroupName TEXT,"
    " Name TEXT,"
    " " QIV_COUNTER("FreeSent") ", " QIV_COUNTER("FreeRecvd") ", " QIV_COUNTER("FreeConnect") ","
    " " QIV_COUNTER("CheapSent") ", " QIV_COUNTER("CheapRecvd") ", " QIV_COUNTER("CheapConnect") ","
    " " QIV_COUNTER("ExpensiveSent") ", " QIV_COUNTER("ExpensiveRecvd") ","
    " " QIV_COUNTER("ExpensiveConnect") ","
    " " QIV_COUNTER("TotalSent") ", " QIV_COUNTER("TotalRecvd") ", " QIV_COUNTER("TotalConnect") ","
    " TotalFee REAL,"
    " Note TEXT);"

    // Written by the proxy log importer; byte counts are whole numbers or "-".
    "CREATE TABLE proxy ("
    " logdate TEXT " QIV_DATE_CHECK("logdate") ","
    " logtime TEXT " QIV_TIME_CHECK("logtime") ","
    " clientusername TEXT,"
    " DestHostIP TEXT,"
    " Processingtime INTEGER,"
    " bytessent,"
    " bytesrecvd);"

    // How far the log importer has read each log file; a log is known by a
    // hash of its first line, so renamed, copied and compressed copies of it
    // are recognised.
    "CREATE TABLE importstate ("
    " FirstLineHash TEXT PRIMARY KEY,"
    " Path TEXT,"
    " Device INTEGER,"
    " Inode INTEGER,"
    " Offset INTEGER NOT NULL,"
    " Lines INTEGER NOT NULL,"
    " Updated TEXT);"

    // The editors and the fee computation see the ranges and zones through
    // these views. Their order decides between overlapping entries: the
    // catch-all expensive range comes after the cheap and free ranges.
    "CREATE VIEW IPZone2 AS"
    " SELECT ID, StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type FROM IPZone"
    " ORDER BY Type, ID;"
    "CREATE TRIGGER IPZone2_insert INSTEAD OF INSERT ON IPZone2 BEGIN"
    " INSERT INTO IPZone (ID, StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type)"
    " VALUES (NEW.ID, NEW.StartupAddr, NEW.EndAddr, NEW.SendFee, NEW.RecvdFee, NEW.TimeFee, NEW.Type);"
    " END;"
    "CREATE TRIGGER IPZone2_update INSTEAD OF UPDATE ON IPZone2 BEGIN"
    " UPDATE IPZone SET ID = coalesce(NEW.ID, OLD.ID), StartupAddr = NEW.StartupAddr,"
    " EndAddr = NEW.EndAddr, SendFee = NEW.SendFee, RecvdFee = NEW.RecvdFee,"
    " TimeFee = NEW.TimeFee, Type = NEW.Type WHERE ID = OLD.ID;"
    " END;"
    "CREATE TRIGGER IPZone2_delete INSTEAD OF DELETE ON IPZone2 BEGIN"
    " DELETE FROM IPZone WHERE ID = OLD.ID;"
    " END;"

    "CREATE VIEW TimeZone2 AS"
    " SELECT ID, StartupTime, EndTime, TimeFee, Rate, Type FROM timezone"
    " ORDER BY Type, StartupTime, ID;"
    "CREATE TRIGGER TimeZone2_insert INSTEAD OF INSERT ON TimeZone2 BEGIN"
    " INSERT INTO timezone (ID, StartupTime, EndTime, TimeFee, Rate, Type)"
    " VALUES (NEW.ID, NEW.StartupTime, NEW.EndTime, NEW.TimeFee, NEW.Rate, NEW.Type);"
    " END;"
    "CREATE TRIGGER TimeZone2_update INSTEAD OF UPDATE ON TimeZone2 BEGIN"
    " UPDATE timezone SET ID = coalesce(NEW.ID, OLD.ID), StartupTime = NEW.StartupTime,"
    " EndTime = NEW.EndTime, TimeFee = NEW.TimeFee, Rate = NEW.Rate, Type = NEW.Type"
    " WHERE ID = OLD.ID;"
    " END;"
    "CREATE TRIGGER TimeZone2_delete INSTEAD OF DELETE ON TimeZone2 BEGIN"
    " DELETE FROM timezone WHERE ID = OLD.ID;"
    " END;";

// Version 2: what the log says beside the billed columns, and the lines the
// importer could not read, kept so that they can be imported later.
const char* const kVersion2Sql =
    // DestHost: the host of the URL (or of CONNECT host:port), lower case;
    // ResultCode: Squid's %Ss; HttpStatus: %>Hs; Denied: 1 when Squid denied,
    // aborted or answered the request itself, never charged. Rows imported
    // before this version have them Null and are charged as before.
    "ALTER TABLE proxy ADD COLUMN DestHost TEXT;"
    "ALTER TABLE proxy ADD COLUMN ResultCode TEXT;"
    "ALTER TABLE proxy ADD COLUMN HttpStatus INTEGER;"
    "ALTER TABLE proxy ADD COLUMN Denied INTEGER;"
    // Text is the line as read, bytes and all; LogKey is the importstate key
    // of the log it came from.
    "CREATE TABLE rejected ("
    " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
    " Path TEXT,"
    " LogKey TEXT,"
    " Line INTEGER,"
    " Reason TEXT,"
    " Text BLOB,"
    " Added TEXT);";

// Version 3: which rows of `proxy` each batch of an import added, so that a
// log read again from its start (qivctl import-squid --rescan) first takes
// back exactly its own rows. Lines FirstLine to LastLine of the log LogKey
// gave the rows FirstRowid to LastRowid (none when FirstRowid is Null).
const char* const kVersion3Sql =
    "CREATE TABLE importrows ("
    " LogKey TEXT NOT NULL,"
    " FirstLine INTEGER NOT NULL,"
    " LastLine INTEGER NOT NULL,"
    " FirstRowid INTEGER,"
    " LastRowid INTEGER);"
    "CREATE INDEX importrows_log ON importrows (LogKey, FirstLine);";

// Version 4 made a log date index, which version 8 replaces: its step is
// nothing now (on a large log it would be made only to be dropped).

// Version 5: how many rows each recorded batch added and their summed
// elapsed time, so that a rescan first checks that the rowids still hold
// those rows (VACUUM may renumber them; rows may have been deleted).
const char* const kVersion5Sql =
    "ALTER TABLE importrows ADD COLUMN Rows INTEGER;"
    "ALTER TABLE importrows ADD COLUMN Elapsed INTEGER;";

// Version 6: the log table made again with the checks that cost less (see
// QIV_LOG_DATE_CHECK): the same columns in the same order, each row with its
// rowid (importrows refers to them), the table's indexes and triggers made
// again.
const char* const kProxyVersion6Sql =
    "CREATE TABLE proxy_v6 ("
    " logdate TEXT " QIV_LOG_DATE_CHECK("logdate") ","
    " logtime TEXT " QIV_LOG_TIME_CHECK("logtime") ","
    " clientusername TEXT,"
    " DestHostIP TEXT,"
    " Processingtime INTEGER,"
    " bytessent,"
    " bytesrecvd,"
    " DestHost TEXT,"
    " ResultCode TEXT,"
    " HttpStatus INTEGER,"
    " Denied INTEGER);";

// Sets a connection flag for the length of a step, whatever way it ends.
class PragmaOn {
 public:
  PragmaOn(Database& db, const char* name) : db_(db), name_(QString::fromLatin1(name)) {
    db_.exec(QStringLiteral("PRAGMA %1 = ON").arg(name_));
  }
  ~PragmaOn() {
    try {
      db_.exec(QStringLiteral("PRAGMA %1 = OFF").arg(name_));
    } catch (const DbError&) {
      // Only a connection that is going away fails here.
    }
  }
  PragmaOn(const PragmaOn&) = delete;
  PragmaOn& operator=(const PragmaOn&) = delete;

 private:
  Database& db_;
  QString name_;
};

void rebuildProxy(Database& db) {
  QStringList again;
  {
    Statement st = db.prepare(
        QStringLiteral("SELECT sql FROM sqlite_master WHERE tbl_name = 'proxy'"
                       " AND type IN ('index', 'trigger') AND sql IS NOT NULL ORDER BY rowid"));
    while (st.step()) again << st.text(0);
  }
  db.exec(QString::fromUtf8(kProxyVersion6Sql));
  const QString columns = QStringLiteral(
      "logdate, logtime, clientusername, DestHostIP, Processingtime, bytessent, bytesrecvd,"
      " DestHost, ResultCode, HttpStatus, Denied");
  {
    // The rows are copied as they are: one that a check of before would have
    // refused (written with the checks switched off) is kept, not lost.
    PragmaOn asTheyAre(db, "ignore_check_constraints");
    db.exec(QStringLiteral("INSERT INTO proxy_v6 (rowid, %1) SELECT rowid, %1 FROM proxy"
                           " ORDER BY rowid")
                .arg(columns));
  }
  db.exec(QStringLiteral("DROP TABLE proxy"));
  {
    // Views and other tables' triggers that name proxy keep naming it; the
    // rename must not check them against the table just dropped.
    PragmaOn byName(db, "legacy_alter_table");
    db.exec(QStringLiteral("ALTER TABLE proxy_v6 RENAME TO proxy"));
  }
  for (const QString& sql : again) db.exec(sql);
}

// Version 7 placed the rows of qiv's import in a map of the log's minutes
// beside a log date index of the other rows; version 8 takes both back, so
// its step is nothing now.

// Version 8: one plan of a period for every row, whoever wrote it (see
// billing/SqliteLogSnapshot.h): the log by date and hour, where the rows of
// one hour of one date lie in rowid order, and the rows whose time is not in
// the stored form. The map of the log's minutes goes, with its trigger.
const char* const kVersion8Sql =
    "DROP TRIGGER IF EXISTS proxy_changed;"
    "DROP TABLE IF EXISTS proxy_minutes;"
    "DROP TABLE IF EXISTS proxy_loose;"
    "DROP TABLE IF EXISTS proxy_mapped;"
    "DROP INDEX IF EXISTS proxy_logdate;"
    "CREATE INDEX proxy_loghour ON proxy (logdate, substr(logtime, 1, 2));"
    "CREATE INDEX proxy_oddtime ON proxy (logdate) WHERE typeof(logtime) IS NOT 'text'"
    " OR NOT (logtime GLOB '[0-2][0-9]:[0-5][0-9]:[0-5][0-9]' AND logtime < '24');";

// Each step brings the schema from the version before it to its own, with
// its statements or its function.
struct Step {
  int version;
  const char* sql;
  void (*run)(Database&) = nullptr;
};
const Step kSteps[] = {
    {2, kVersion2Sql},          {3, kVersion3Sql}, {4, nullptr},      {5, kVersion5Sql},
    {6, nullptr, rebuildProxy}, {7, nullptr},      {8, kVersion8Sql},
};

void runStep(Database& db, const Step& s) {
  if (s.sql) db.exec(QString::fromUtf8(s.sql));
  if (s.run) s.run(db);
}

}  // namespace

void createSchema(Database& db) {
  Transaction tx(db);
  // Two programs starting at once on a new file: the second one finds the
  // schema made by the first once it holds the write lock.
  Statement version = db.prepare(QStringLiteral("PRAGMA user_version"));
  if (version.step() && version.int64(0) != 0) return;
  version.reset();
  // A new file goes through the same steps as an old one, so both end up
  // with the same tables.
  db.exec(QString::fromUtf8(kSchemaSql));
  for (const Step& s : kSteps) runStep(db, s);
  db.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
  tx.commit();
}

void migrateSchema(Database& db, int fromVersion) {
  // All steps in one transaction, the version read again inside it: a second
  // program upgrading the same file at the same moment finds nothing to do.
  Transaction tx(db);
  Statement version = db.prepare(QStringLiteral("PRAGMA user_version"));
  int current = version.step() ? int(version.int64(0)) : fromVersion;
  version.reset();
  for (const Step& s : kSteps) {
    if (s.version <= current) continue;
    runStep(db, s);
    current = s.version;
  }
  db.exec(QStringLiteral("PRAGMA user_version = %1").arg(current));
  tx.commit();
}

}  // namespace qiv
