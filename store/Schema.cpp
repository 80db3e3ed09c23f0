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
    "CREATE INDEX proxy_oddtime ON proxy (logdate) WHERE logtime IS NULL"
    " OR time(logtime) IS NOT logtime;";

// Version 9: member accounts. The ledger keeps each closed period's lines,
// money in fen as integers; payments, opening balances and credit limits,
// the changes of the list of members over their limit, the warning mails
// sent, and the month so far with the rows of proxy it has counted. The
// triggers tell the month so far that rows it counted changed (a delete, an
// update, a row put below the ones it counted), so it counts again. Only
// objects of its own, each made unless it is there, so the step applies to
// any file of an earlier version.
const char* const kVersion9Sql =
    "CREATE TABLE IF NOT EXISTS closings ("
    " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
    " StartDate TEXT NOT NULL, StartTime TEXT NOT NULL,"
    " EndDate TEXT NOT NULL, EndTime TEXT NOT NULL,"
    " StartKey REAL NOT NULL, EndKey REAL NOT NULL,"
    " ClosedAt TEXT NOT NULL, ClosedBy TEXT,"
    " ReopenedAt TEXT, ReopenedBy TEXT);"
    "CREATE TABLE IF NOT EXISTS closinglog ("
    " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
    " ClosingID INTEGER NOT NULL,"
    " Action TEXT NOT NULL CHECK (Action IN ('close', 'reopen')),"
    " At TEXT NOT NULL, By TEXT);"
    "CREATE TABLE IF NOT EXISTS ledger ("
    " ClosingID INTEGER NOT NULL REFERENCES closings (ID),"
    " Name TEXT NOT NULL COLLATE NOCASE,"
    " GroupName TEXT,"
    " " QIV_COUNTER("FeeFen") " NOT NULL,"
    " TotalFee REAL,"
    " " QIV_COUNTER("TotalSent") ", " QIV_COUNTER("TotalRecvd") ", " QIV_COUNTER("TotalConnect") ");"
    "CREATE INDEX IF NOT EXISTS ledger_closing ON ledger (ClosingID);"
    // Covering, so that the balances are summed from the index alone.
    "CREATE INDEX IF NOT EXISTS ledger_name ON ledger (Name, ClosingID, FeeFen);"
    "CREATE TABLE IF NOT EXISTS payments ("
    " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
    " Name TEXT NOT NULL COLLATE NOCASE,"
    " PayDate TEXT NOT NULL CHECK (PayDate GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]'"
    " AND date(PayDate, '+0 days') IS PayDate),"
    " AmountFen INTEGER NOT NULL CHECK (typeof(AmountFen) = 'integer' AND AmountFen <> 0),"
    " Method TEXT, Note TEXT, EnteredBy TEXT, EnteredAt TEXT,"
    // A negative amount is a correction, and only a correction is negative.
    " Correction INTEGER NOT NULL DEFAULT 0 CHECK (Correction = (AmountFen < 0)));"
    "CREATE INDEX IF NOT EXISTS payments_name ON payments (Name, PayDate, AmountFen);"
    // The grid of payments: amounts in yuan as typed, checked as qivctl pay
    // checks them. A payment is not changed or deleted but for its method
    // and note: a mistake is put right by a correction, so the history stays.
    "CREATE VIEW IF NOT EXISTS paymentsgrid AS SELECT ID, Name AS 会员, PayDate AS 日期,"
    " printf('%s%d.%02d', CASE WHEN AmountFen < 0 THEN '-' ELSE '' END, abs(AmountFen) / 100,"
    " abs(AmountFen) % 100) AS 金额, CASE Correction WHEN 1 THEN '冲正' ELSE '缴费' END AS 类别,"
    " Method AS 方式, Note AS 备注, EnteredBy AS 录入人, EnteredAt AS 录入时间 FROM payments"
    " ORDER BY PayDate, ID;"
    "CREATE TRIGGER IF NOT EXISTS paymentsgrid_insert INSTEAD OF INSERT ON paymentsgrid BEGIN"
    " SELECT RAISE(ABORT, '配置中没有这个会员') WHERE NOT EXISTS (SELECT 1 FROM groups"
    " WHERE name = NEW.会员 COLLATE NOCASE) AND NOT EXISTS (SELECT 1 FROM emails"
    " WHERE name = NEW.会员 COLLATE NOCASE);"
    " SELECT RAISE(ABORT, '日期应为 YYYY-MM-DD, 不能在今天之后') WHERE NEW.日期 IS NULL"
    " OR date(NEW.日期, '+0 days') IS NOT NEW.日期 OR NEW.日期 > date('now', 'localtime');"
    " SELECT RAISE(ABORT, '金额应为元数, 至多两位小数, 不能为零') WHERE coalesce((SELECT CASE WHEN u <> '' AND u NOT GLOB '*[^0-9.]*' AND length(u) <= 18 AND (d = 0 OR (d > 1 AND length(u) - d BETWEEN 1 AND 2 AND instr(substr(u, d + 1), '.') = 0)) THEN (CASE d WHEN 0 THEN CAST(u AS INTEGER) * 100 ELSE CAST(substr(u, 1, d - 1) AS INTEGER) * 100 + CAST(substr(substr(u, d + 1) || '0', 1, 2) AS INTEGER) END) * sign END FROM (SELECT u, instr(u, '.') AS d, sign FROM (SELECT CASE WHEN substr(t, 1, 1) IN ('-', '+') THEN substr(t, 2) ELSE t END AS u, CASE WHEN substr(t, 1, 1) = '-' THEN -1 ELSE 1 END AS sign FROM (SELECT trim(CAST(NEW.金额 AS TEXT)) AS t)))), 0) = 0;"
    " INSERT INTO payments (Name, PayDate, AmountFen, Method, Note, EnteredBy, EnteredAt,"
    " Correction) SELECT coalesce((SELECT name FROM groups WHERE name = NEW.会员 COLLATE NOCASE"
    " ORDER BY ID LIMIT 1), (SELECT name FROM emails WHERE name = NEW.会员 COLLATE NOCASE"
    " ORDER BY ID LIMIT 1)), NEW.日期, f, NEW.方式, NEW.备注,"
    " coalesce(nullif(NEW.录入人, ''), '缴费记录'), datetime('now', 'localtime'), f < 0"
    " FROM (SELECT (SELECT CASE WHEN u <> '' AND u NOT GLOB '*[^0-9.]*' AND length(u) <= 18 AND (d = 0 OR (d > 1 AND length(u) - d BETWEEN 1 AND 2 AND instr(substr(u, d + 1), '.') = 0)) THEN (CASE d WHEN 0 THEN CAST(u AS INTEGER) * 100 ELSE CAST(substr(u, 1, d - 1) AS INTEGER) * 100 + CAST(substr(substr(u, d + 1) || '0', 1, 2) AS INTEGER) END) * sign END FROM (SELECT u, instr(u, '.') AS d, sign FROM (SELECT CASE WHEN substr(t, 1, 1) IN ('-', '+') THEN substr(t, 2) ELSE t END AS u, CASE WHEN substr(t, 1, 1) = '-' THEN -1 ELSE 1 END AS sign FROM (SELECT trim(CAST(NEW.金额 AS TEXT)) AS t)))) AS f);"
    " END;"
    "CREATE TRIGGER IF NOT EXISTS paymentsgrid_update INSTEAD OF UPDATE ON paymentsgrid BEGIN"
    " SELECT RAISE(ABORT, '缴费记录只能修改方式和备注; 金额有误请录入冲正') WHERE"
    " NEW.ID IS NOT OLD.ID OR NEW.会员 IS NOT OLD.会员 OR NEW.日期 IS NOT OLD.日期"
    " OR NEW.金额 IS NOT OLD.金额 OR NEW.类别 IS NOT OLD.类别 OR NEW.录入人 IS NOT OLD.录入人"
    " OR NEW.录入时间 IS NOT OLD.录入时间;"
    " UPDATE payments SET Method = NEW.方式, Note = NEW.备注 WHERE ID = OLD.ID;"
    " END;"
    "CREATE TRIGGER IF NOT EXISTS paymentsgrid_delete INSTEAD OF DELETE ON paymentsgrid BEGIN"
    " SELECT RAISE(ABORT, '缴费记录不能删除; 请录入冲正');"
    " END;"
    // The report window's rows with each member's balance beside the fee.
    "CREATE VIEW IF NOT EXISTS OutputBalance AS SELECT No, GroupName, Name, FreeSent, FreeRecvd, FreeConnect,"
    " CheapSent, CheapRecvd, CheapConnect, ExpensiveSent, ExpensiveRecvd, ExpensiveConnect,"
    " TotalSent, TotalRecvd, TotalConnect, TotalFee, round(("
    "(SELECT coalesce(sum(OpeningFen), 0) FROM memberaccounts m WHERE m.Name = o.Name)"
    " + (SELECT coalesce(sum(AmountFen), 0) FROM payments p WHERE p.Name = o.Name)"
    " - (SELECT coalesce(sum(FeeFen), 0) FROM ledger l JOIN closings c ON c.ID = l.ClosingID"
    " WHERE c.ReopenedAt IS NULL AND l.Name = o.Name)) / 100.0, 2) AS 余额, Note FROM output o;"
    "CREATE TABLE IF NOT EXISTS memberaccounts ("
    " Name TEXT PRIMARY KEY COLLATE NOCASE,"
    " " QIV_COUNTER("OpeningFen") " NOT NULL DEFAULT 0,"
    " LimitFen INTEGER CHECK (LimitFen IS NULL OR (typeof(LimitFen) = 'integer'"
    " AND LimitFen >= 0)));"
    "CREATE TABLE IF NOT EXISTS grouplimits ("
    " GroupName TEXT PRIMARY KEY COLLATE NOCASE,"
    " LimitFen INTEGER NOT NULL CHECK (typeof(LimitFen) = 'integer' AND LimitFen >= 0));"
    "CREATE TABLE IF NOT EXISTS overduechanges ("
    " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
    " At TEXT NOT NULL, Name TEXT NOT NULL,"
    " Change TEXT NOT NULL CHECK (Change IN ('added', 'removed')),"
    " " QIV_COUNTER("BalanceFen") ", " QIV_COUNTER("AvailableFen") ");"
    "CREATE TABLE IF NOT EXISTS overduefile ("
    " Path TEXT PRIMARY KEY, CommandOwed INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS warningmails ("
    " Name TEXT NOT NULL COLLATE NOCASE, PeriodStart TEXT NOT NULL, SentAt TEXT NOT NULL,"
    " AvailableFen INTEGER,"
    " PRIMARY KEY (Name, PeriodStart));"
    // The warnings not sent yet, as the dispatch reads its recipients.
    "CREATE VIEW IF NOT EXISTS warnmailto AS SELECT rowid AS No, Name FROM warningmails WHERE SentAt = '';"
    "CREATE TABLE IF NOT EXISTS monthsofar ("
    " ID INTEGER PRIMARY KEY CHECK (ID = 1),"
    " StartKey REAL, EndKey REAL,"
    " CountedTo INTEGER NOT NULL DEFAULT 0,"
    " Changes INTEGER NOT NULL DEFAULT 0,"
    " Seen INTEGER NOT NULL DEFAULT -1,"
    " SchemaCookie INTEGER, Tables TEXT, Mark TEXT, Updated TEXT);"
    "INSERT OR IGNORE INTO monthsofar (ID) VALUES (1);"
    "CREATE TABLE IF NOT EXISTS monthsofarusers ("
    " Name TEXT PRIMARY KEY, GroupName TEXT, Fee BLOB,"
    " " QIV_COUNTER("TotalSent") ", " QIV_COUNTER("TotalRecvd") ", " QIV_COUNTER("TotalConnect") ");";

// Each step brings the schema from the version before it to its own, with
// its statements or its function.
struct Step {
  int version;
  const char* sql;
  void (*run)(Database&) = nullptr;
};
const Step kSteps[] = {
    {2, kVersion2Sql},          {3, kVersion3Sql}, {4, nullptr},      {5, kVersion5Sql},
    {6, nullptr, rebuildProxy}, {7, nullptr},      {8, kVersion8Sql}, {9, kVersion9Sql},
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
