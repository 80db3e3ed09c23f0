#include "store/LogMap.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "store/Database.h"

namespace qiv {

namespace {

bool digits(const char* p, int n) {
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
  }
  return true;
}

int number(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// A real day as YYYY-MM-DD, from the year 100 (the first that SQLite's
// date functions and the billing read alike) on.
bool realDate(const char* d, int n) {
  if (n != 10 || d[4] != '-' || d[7] != '-' || !digits(d, 4) || !digits(d + 5, 2) ||
      !digits(d + 8, 2)) {
    return false;
  }
  const int y = number(d, 4), m = number(d + 5, 2), day = number(d + 8, 2);
  if (y < 100 || m < 1 || m > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return day <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// A time as HH:MM:SS from 00:00:00 to 23:59:59.
bool realTime(const char* t, int n) {
  return n == 8 && t[2] == ':' && t[5] == ':' && digits(t, 2) && digits(t + 3, 2) &&
         digits(t + 6, 2) && number(t, 2) < 24 && number(t + 3, 2) < 60 && number(t + 6, 2) < 60;
}

// What is kept of a row to know it again: the values a renumbering would
// not leave at the same rowid.
const char* const kMarkSql =
    "SELECT quote(logdate) || ',' || quote(logtime) || ',' || quote(clientusername) || ',' ||"
    " quote(DestHostIP) || ',' || quote(Processingtime) || ',' || quote(bytessent) || ',' ||"
    " quote(bytesrecvd) || ',' || quote(Denied) FROM proxy WHERE rowid = ?1";

QString markOf(Database& db, qint64 rowid) {
  Statement st = db.prepare(QString::fromLatin1(kMarkSql));
  st.bindInt64(1, rowid);
  return st.step() ? st.text(0) : QString();
}

// Rows read back from the table are given to the map this many at a time.
constexpr int kRowsAtOnce = 65536;

}  // namespace

void LogMap::Builder::add(qint64 rowid, const char* date, int dateLength, const char* time,
                          int timeLength) {
  if (!realDate(date, dateLength) || !realTime(time, timeLength)) {
    loose_.push_back(rowid);
    return;
  }
  // A log in time order gives many rows of a minute one after the other:
  // they widen the span at hand without a look into the table of spans.
  if (to_ >= from_ && key_.size() == 15 && std::memcmp(key_.data(), date, 10) == 0 &&
      std::memcmp(key_.data() + 10, time, 5) == 0) {
    from_ = std::min(from_, rowid);
    to_ = std::max(to_, rowid);
    return;
  }
  close();
  key_.assign(date, 10).append(time, 5);
  from_ = to_ = rowid;
}

void LogMap::Builder::close() {
  if (to_ < from_) return;
  auto [it, added] = spans_.try_emplace(key_, from_, to_);
  if (!added) {
    it->second.first = std::min(it->second.first, from_);
    it->second.second = std::max(it->second.second, to_);
  }
  from_ = 0;
  to_ = -1;
}

void LogMap::Builder::write(Database& db) {
  close();
  if (!spans_.empty()) {
    Statement st = db.prepare(QStringLiteral(
        "INSERT INTO proxy_minutes (logdate, minute, First, Last) VALUES (?1, ?2, ?3, ?4)"));
    for (const auto& [key, span] : spans_) {
      st.bindText(1, QString::fromLatin1(key.data(), 10))
          .bindText(2, QString::fromLatin1(key.data() + 10, 5))
          .bindInt64(3, span.first)
          .bindInt64(4, span.second);
      st.run();
      st.reset();
    }
    spans_.clear();
  }
  if (!loose_.empty()) {
    Statement st =
        db.prepare(QStringLiteral("INSERT OR IGNORE INTO proxy_loose (Row) VALUES (?1)"));
    for (qint64 id : loose_) {
      st.bindInt64(1, id);
      st.run();
      st.reset();
    }
    loose_.clear();
  }
}

bool LogMap::present(Database& db) {
  Statement st = db.prepare(
      QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN"
                     " ('proxy_minutes', 'proxy_loose', 'proxy_mapped')"));
  return st.step() && st.int64(0) == 3;
}

qint64 LogMap::mappedTo(Database& db) {
  if (!present(db)) return 0;
  Statement st = db.prepare(QStringLiteral("SELECT max(MappedTo) FROM proxy_mapped"));
  return st.step() && !st.isNull(0) ? st.int64(0) : 0;
}

namespace {

// Whether the map holds, and how far it goes when it does.
bool holdsUpTo(Database& db, qint64* to) {
  if (!LogMap::present(db)) return false;
  Statement st = db.prepare(QStringLiteral("SELECT MappedTo, Mark FROM proxy_mapped"));
  if (!st.step()) return false;
  *to = st.int64(0);
  const QString mark = st.text(1);
  if (st.step()) return false;  // one row, or the map was written by hand
  return *to == 0 || (!mark.isEmpty() && markOf(db, *to) == mark);
}

}  // namespace

bool LogMap::holds(Database& db) {
  qint64 to = 0;
  return holdsUpTo(db, &to);
}

void LogMap::advance(Database& db, qint64 last) {
  // The last row there at or below it: the rows between it and last are
  // gone, and one that comes there again is read as one not yet placed.
  Statement top = db.prepare(
      QStringLiteral("SELECT rowid FROM proxy WHERE rowid <= ?1 ORDER BY rowid DESC LIMIT 1"));
  top.bindInt64(1, last);
  const qint64 to = top.step() ? top.int64(0) : 0;
  Statement set = db.prepare(QStringLiteral("UPDATE proxy_mapped SET MappedTo = ?1, Mark = ?2"));
  set.bindInt64(1, to);
  if (to > 0) {
    set.bindText(2, markOf(db, to));
  } else {
    set.bindNull(2);
  }
  set.run();
}

void LogMap::makeHold(Database& db) {
  if (present(db) && !holds(db)) rebuild(db);
}

void LogMap::placeUpTo(Database& db, qint64 upTo) {
  // The rows were renumbered since the map was last extended: its entries
  // point at other rows, and the mark that advance() takes would hide it.
  qint64 from = 0;
  if (!holdsUpTo(db, &from)) {
    rebuild(db);
    return;
  }
  if (upTo <= from) return;
  Statement st = db.prepare(QStringLiteral(
      "SELECT rowid, logdate, logtime FROM proxy WHERE rowid > ?1 AND rowid <= ?2"
      " AND Denied IS NOT NULL AND Denied IS NOT 1"
      " AND NOT EXISTS (SELECT 1 FROM proxy_loose WHERE Row = proxy.rowid) ORDER BY rowid"));
  st.bindInt64(1, from).bindInt64(2, upTo);
  Builder b;
  int n = 0;
  while (st.step()) {
    // Whatever the column holds, as text: a number or a blob is not a date.
    const bool texts = st.type(1) == SQLITE_TEXT && st.type(2) == SQLITE_TEXT;
    const auto [date, dateLength] = texts ? st.rawText(1) : std::pair<const char*, int>{"", 0};
    const auto [time, timeLength] = texts ? st.rawText(2) : std::pair<const char*, int>{"", 0};
    b.add(st.int64(0), date, dateLength, time, timeLength);
    if (++n == kRowsAtOnce) {
      b.write(db);
      n = 0;
    }
  }
  b.write(db);
  advance(db, upTo);
}

void LogMap::rebuild(Database& db) {
  db.exec(QStringLiteral(
      "DELETE FROM proxy_minutes; DELETE FROM proxy_loose;"
      " DELETE FROM proxy_mapped; INSERT INTO proxy_mapped (MappedTo, Mark) VALUES (0, NULL)"));
  Statement top = db.prepare(QStringLiteral("SELECT max(rowid) FROM proxy"));
  if (top.step() && !top.isNull(0)) placeUpTo(db, top.int64(0));
}

void LogMap::settle(Database& db, const QString& firstDay) {
  advance(db, mappedTo(db));
  if (!firstDay.isEmpty()) {
    Statement st = db.prepare(QStringLiteral("DELETE FROM proxy_minutes WHERE logdate < ?1"));
    st.bindText(1, firstDay);
    st.run();
  }
  db.exec(QStringLiteral(
      "DELETE FROM proxy_loose WHERE NOT EXISTS (SELECT 1 FROM proxy WHERE rowid = Row)"));
}

std::pair<qint64, qint64> LogMap::span(Database& db, const QString& fromDate,
                                       const QString& fromMinute, const QString& toDate,
                                       const QString& toMinute) {
  Statement st = db.prepare(
      QStringLiteral("SELECT min(First), max(Last) FROM proxy_minutes INDEXED BY proxy_minutes_at"
                     " WHERE (logdate, minute) >= (?1, ?2) AND (logdate, minute) <= (?3, ?4)"));
  st.bindText(1, fromDate).bindText(2, fromMinute).bindText(3, toDate).bindText(4, toMinute);
  if (st.step() && !st.isNull(0)) return {st.int64(0), st.int64(1)};
  return {1, 0};
}

std::vector<qint64> LogMap::looseRows(Database& db) {
  std::vector<qint64> rows;
  Statement st = db.prepare(QStringLiteral("SELECT Row FROM proxy_loose ORDER BY Row"));
  while (st.step()) rows.push_back(st.int64(0));
  return rows;
}

const char* LogMap::triggerSql() {
  return "CREATE TRIGGER proxy_changed AFTER UPDATE ON proxy"
         " WHEN NEW.rowid IS NOT OLD.rowid OR NEW.logdate IS NOT OLD.logdate"
         " OR NEW.logtime IS NOT OLD.logtime OR NEW.Denied IS NOT OLD.Denied"
         " BEGIN INSERT OR IGNORE INTO proxy_loose (Row) VALUES (NEW.rowid); END;";
}

QString LogMap::schemaSql() {
  return QStringLiteral(
             "CREATE TABLE proxy_minutes (logdate TEXT NOT NULL, minute TEXT NOT NULL,"
             " First INTEGER NOT NULL, Last INTEGER NOT NULL);"
             "CREATE INDEX proxy_minutes_at ON proxy_minutes (logdate, minute);"
             "CREATE TABLE proxy_loose (Row INTEGER PRIMARY KEY);"
             "CREATE TABLE proxy_mapped (MappedTo INTEGER NOT NULL, Mark TEXT);"
             "INSERT INTO proxy_mapped (MappedTo, Mark) VALUES (0, NULL);") +
         QString::fromLatin1(triggerSql());
}

}  // namespace qiv
