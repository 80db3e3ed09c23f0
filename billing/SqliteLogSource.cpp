#include "billing/SqliteLogSource.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "billing/DateText.h"
#include "billing/FeeFunctions.h"
#include "store/LogMap.h"

namespace qiv {

namespace {

// The columns the billing run reads, in the order of LogRecord.
#define QIV_LOG_COLUMNS \
  "logdate, logtime, clientusername, DestHostIP, Processingtime, bytessent, bytesrecvd"
// What Squid denied is never charged.
#define QIV_CHARGED "Denied IS NOT 1"
// The rows that the index proxy_logdate holds: those that other programs
// wrote. Each query through it says so, or SQLite may not use it.
#define QIV_OTHERS " AND Denied IS NULL"

// Each column's value is fetched once: every sqlite3_column_* call looks it
// up again.

// The text of a column (Null stays Null): SQLite's conversion of numbers.
void textValue(sqlite3_stmt* st, int col, RawValue& v) {
  sqlite3_value* value = sqlite3_column_value(st, col);
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (!p) {
    v = RawValue{};
    return;
  }
  v.type = RawValue::Type::Text;
  v.text = p;
  v.size = sqlite3_value_bytes(value);
}

// A number column as stored; a blob is neither a number nor a text.
void storedValue(sqlite3_stmt* st, int col, RawValue& v) {
  sqlite3_value* value = sqlite3_column_value(st, col);
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      v.type = RawValue::Type::Integer;
      v.integer = sqlite3_value_int64(value);
      break;
    case SQLITE_FLOAT:
      v.type = RawValue::Type::Real;
      v.real = sqlite3_value_double(value);
      break;
    case SQLITE_TEXT:
      v.type = RawValue::Type::Text;
      v.text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      v.size = sqlite3_value_bytes(value);
      break;
    case SQLITE_NULL:
      v = RawValue{};
      break;
    default:
      v = RawValue{};
      v.type = RawValue::Type::Other;
      break;
  }
}

// The stored form of a day number, held to the years the form can write:
// below and above them the text sorts before and after every stored date.
QString dayText(qint64 day) {
  if (day < dayNumber(0, 1, 1)) return QStringLiteral("0000-00-00");
  if (day > dayNumber(9999, 12, 31)) return QStringLiteral("9999-99-99");
  // Civil from days (proleptic Gregorian), from 1899-12-30.
  const qint64 z = day - 25569 + 719468;
  const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
  const qint64 doe = z - era * 146097;
  const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const qint64 mp = (5 * doy + 2) / 153;
  const qint64 d = doy - (153 * mp + 2) / 5 + 1;
  const qint64 m = mp < 10 ? mp + 3 : mp - 9;
  const qint64 y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return QStringLiteral("%1-%2-%3")
      .arg(y, 4, 10, QLatin1Char('0'))
      .arg(m, 2, 10, QLatin1Char('0'))
      .arg(d, 2, 10, QLatin1Char('0'));
}

QString secondText(qint64 s) {
  s = std::clamp<qint64>(s, 0, 86'399);
  return QStringLiteral("%1:%2:%3")
      .arg(s / 3600, 2, 10, QLatin1Char('0'))
      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// A stored date and time as a day number and seconds of the day.
struct Instant {
  qint64 day;
  qint64 secs;

  double key() const { return periodKey(double(day), secs / 86400.0); }
  Instant next() const { return secs < 86'399 ? Instant{day, secs + 1} : Instant{day + 1, 0}; }
  Instant before() const { return secs > 0 ? Instant{day, secs - 1} : Instant{day - 1, 86'399}; }
  bool operator<=(const Instant& o) const {
    return day < o.day || (day == o.day && secs <= o.secs);
  }
};

// The first stored instant strictly after a period key (upper: the last one
// strictly before it), compared as the run compares. A key is date * 24 +
// time of day (a fraction), so the day is about the whole part of key / 24
// and the time what is left; a few steps of a second settle the rounding.
Instant boundOf(double key, bool upper) {
  const double day = std::floor(key / 24);
  const double rest = std::clamp((key - day * 24) * 86'400, 0.0, 86'399.0);
  Instant i{qint64(day), qint64(std::floor(rest))};
  if (!upper) {
    for (int n = 0; n < 4 && i.key() <= key; ++n) i = i.next();
    for (int n = 0; n < 4 && i.before().key() > key; ++n) i = i.before();
  } else {
    for (int n = 0; n < 4 && i.key() >= key; ++n) i = i.before();
    for (int n = 0; n < 4 && i.next().key() < key; ++n) i = i.next();
  }
  return i;
}

// The first > last of an empty stretch grows to the ends given, any other
// to hold them as well.
void widen(qint64& first, qint64& last, qint64 lo, qint64 hi) {
  if (hi < lo) return;
  if (last < first) {
    first = lo;
    last = hi;
  } else {
    first = std::min(first, lo);
    last = std::max(last, hi);
  }
}

}  // namespace

std::pair<qint64, qint64> SqliteLogSource::stretchOf(Database& db,
                                                     const std::vector<TimeSlice>& slices) {
  Statement st =
      db.prepare(QStringLiteral("SELECT min(rowid), max(rowid) FROM proxy INDEXED BY proxy_logdate"
                                " WHERE logdate = ?1 AND logtime BETWEEN ?2 AND ?3" QIV_OTHERS));
  qint64 first = 1;
  qint64 last = 0;
  for (const TimeSlice& s : slices) {
    sqlite3_bind_text(st.handle(), 1, s.day.constData(), int(s.day.size()), SQLITE_STATIC);
    st.bindText(2, s.from).bindText(3, s.to);
    if (st.step() && !st.isNull(0)) widen(first, last, st.int64(0), st.int64(1));
    st.reset();
  }
  return {first, last};
}

bool SqliteLogSource::empty() {
  Statement st = db_.prepare(QStringLiteral("SELECT 1 FROM proxy WHERE " QIV_CHARGED " LIMIT 1"));
  return !st.step();
}

std::pair<qint64, qint64> SqliteLogSource::tableEnds() {
  // Apart, each is one seek: min and max together would read the table.
  Statement ends = db_.prepare(
      QStringLiteral("SELECT (SELECT min(rowid) FROM proxy), (SELECT max(rowid) FROM proxy)"));
  if (ends.step() && !ends.isNull(0)) return {ends.int64(0), ends.int64(1)};
  return {1, 0};
}

qint64 SqliteLogSource::tableSpan() {
  const auto [lo, hi] = tableEnds();
  return hi >= lo ? hi - lo + 1 : 0;
}

bool SqliteLogSource::hasIndex() {
  // Asked by the probe and the plan, in one state of the file.
  if (!placeable_) {
    Statement st = db_.prepare(QStringLiteral(
        "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'proxy' AND "
        "name = 'proxy_logdate'"));
    // Both or neither: the map places the rows of qiv's import, the index
    // the others.
    placeable_ = st.step() && st.int64(0) == 1 && LogMap::holds(db_);
  }
  return *placeable_;
}

std::pair<qint64, qint64> SqliteLogSource::mapped(const std::array<QString, 4>& bounds) {
  // Asked up to three times for a run (the probe, the plan, the stretch),
  // in one state of the file: looked up once.
  if (!mappedBounds_ || *mappedBounds_ != bounds) {
    mappedBounds_ = bounds;
    mappedSpan_ = LogMap::span(db_, bounds[0], bounds[1].left(5), bounds[2], bounds[3].left(5));
  }
  return mappedSpan_;
}

void SqliteLogSource::widenByMap(const std::array<QString, 4>& bounds, std::vector<qint64>& rows) {
  const auto [lo, hi] = mapped(bounds);
  widen(first_, last_, lo, hi);
  // The rows not yet placed: those that another program wrote with Denied
  // set since the last import (all of them go into the stretch).
  const qint64 to = LogMap::mappedTo(db_);
  const auto [tableLo, tableHi] = tableEnds();
  if (tableHi > to) widen(first_, last_, std::max(to + 1, tableLo), tableHi);
  const std::vector<qint64> loose = LogMap::looseRows(db_);
  rows.insert(rows.end(), loose.begin(), loose.end());
}

void SqliteLogSource::placeRows(const QString& fromDate, const QString& fromTime,
                                const QString& toDate, const QString& toTime, bool quick) {
  std::vector<qint64> rows;
  slices_.clear();
  Statement ids = db_.prepare(QStringLiteral(
      "SELECT rowid FROM proxy INDEXED BY proxy_logdate WHERE logdate IS NULL" QIV_OTHERS));
  while (ids.step()) rows.push_back(ids.int64(0));

  // Every distinct date the index holds, one seek each: a log of a year
  // holds some 365 of them. A date in the stored form sorts where its rows
  // belong: those of the period's days give the stretch of the table to
  // read. Any other text (or a blob) brings all its rows.
  Statement firstDate = db_.prepare(QStringLiteral(
      "SELECT logdate FROM proxy INDEXED BY proxy_logdate WHERE logdate IS NOT NULL" QIV_OTHERS
      " ORDER BY logdate LIMIT 1"));
  Statement nextDate = db_.prepare(QStringLiteral(
      "SELECT logdate FROM proxy INDEXED BY proxy_logdate WHERE logdate > ?1" QIV_OTHERS
      " ORDER BY logdate LIMIT 1"));
  Statement ofDate = db_.prepare(QStringLiteral(
      "SELECT rowid FROM proxy INDEXED BY proxy_logdate WHERE logdate = ?1" QIV_OTHERS));
  // Three ranges of the index each; what was never charged is left out when
  // the row is read.
  Statement oddTime =
      db_.prepare(QStringLiteral("SELECT rowid FROM proxy INDEXED BY proxy_logdate WHERE logdate = "
                                 "?1 AND logtime IS NULL" QIV_OTHERS
                                 " UNION ALL SELECT rowid FROM proxy INDEXED BY proxy_logdate"
                                 " WHERE logdate = ?1 AND logtime < '00:00:00'" QIV_OTHERS
                                 " UNION ALL SELECT rowid FROM proxy INDEXED BY proxy_logdate"
                                 " WHERE logdate = ?1 AND logtime > '23:59:59'" QIV_OTHERS));
  const QByteArray from = fromDate.toUtf8();
  const QByteArray to = toDate.toUtf8();
  sqlite3_value* date = nullptr;
  Statement* step = &firstDate;
  for (;;) {
    if (!step->step()) break;
    sqlite3_value* found = sqlite3_value_dup(sqlite3_column_value(step->handle(), 0));
    step->reset();
    sqlite3_value_free(date);
    date = found;
    if (!date) throw DbError(SQLITE_NOMEM, QStringLiteral("out of memory"));
    // The type first: asking a blob for its text would turn it into one.
    int days = 0;
    const bool isText = sqlite3_value_type(date) == SQLITE_TEXT;
    const auto* text = isText ? reinterpret_cast<const char*>(sqlite3_value_text(date)) : nullptr;
    const int size = isText ? sqlite3_value_bytes(date) : 0;
    const bool stored = isText && parseStoredDate(text, size, &days);
    if (!stored) {
      sqlite3_bind_value(ofDate.handle(), 1, date);
      while (ofDate.step()) rows.push_back(ofDate.int64(0));
      ofDate.reset();
    } else {
      // The day's rows whose time sorts outside the stored times: Null, or
      // any text before 00:00:00 or after 23:59:59.
      sqlite3_bind_value(oddTime.handle(), 1, date);
      while (oddTime.step()) rows.push_back(oddTime.int64(0));
      oddTime.reset();
      const QByteArray day(text, size);
      if (from <= day && day <= to) {
        const QString t0 = day == from ? fromTime : QStringLiteral("00:00:00");
        const QString t1 = day == to ? toTime : QStringLiteral("23:59:59");
        slices_.push_back({day, t0, t1});
      }
    }
    sqlite3_bind_value(nextDate.handle(), 1, date);
    step = &nextDate;
  }
  sqlite3_value_free(date);

  widenByMap({fromDate, fromTime, toDate, toTime}, rows);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (quick) {
    // The first and last entry of each day's times: two seeks a day. In a
    // log imported in time order they are the first and last row of the
    // stretch; edges() finds any row of the period outside them.
    Statement firstOf = db_.prepare(QStringLiteral(
        "SELECT rowid FROM proxy INDEXED BY proxy_logdate WHERE logdate = ?1 AND logtime BETWEEN"
        " ?2 AND ?3" QIV_OTHERS " ORDER BY logdate, logtime, rowid LIMIT 1"));
    Statement lastOf = db_.prepare(QStringLiteral(
        "SELECT rowid FROM proxy INDEXED BY proxy_logdate WHERE logdate = ?1 AND logtime BETWEEN"
        " ?2 AND ?3" QIV_OTHERS " ORDER BY logdate DESC, logtime DESC, rowid DESC LIMIT 1"));
    for (const TimeSlice& slice : slices_) {
      for (Statement* st : {&firstOf, &lastOf}) {
        sqlite3_bind_text(st->handle(), 1, slice.day.constData(), int(slice.day.size()),
                          SQLITE_STATIC);
        st->bindText(2, slice.from).bindText(3, slice.to);
        if (st->step()) widen(first_, last_, st->int64(0), st->int64(0));
        st->reset();
      }
    }
    candidates_ = std::move(rows);
    return;
  }
  // The probe of plan() looked at every index entry of the bounds already
  // (when there were fewer than its limit): they hold those of the days'
  // slices, and the stretch from the first to the last of them holds that
  // of the slices (what lies in it more is read in table order all the
  // same, and passed over by the run).
  const auto [lo, hi] =
      probedAll_ ? std::pair<qint64, qint64>{probedFirst_, probedLast_} : stretchOf(db_, slices_);
  widen(first_, last_, lo, hi);
  for (qint64 id : rows) {
    if (id < first_ || id > last_) loose_.push_back(id);
  }
}

std::pair<LogRows, LogRows> SqliteLogSource::edges(Database& alike) const {
  std::pair<LogRows, LogRows> found;
  if (whole_) return found;
  // The guess is the stretch unless an entry lies outside it: that is
  // looked for first (cheaper than the ends of every day), and the ends of
  // such a day found then.
  qint64 lo = first_;
  qint64 hi = last_;
  if (last_ < first_) {
    std::tie(lo, hi) = stretchOf(alike, slices_);
  } else {
    Statement outside = alike.prepare(QStringLiteral(
        "SELECT EXISTS (SELECT 1 FROM proxy INDEXED BY proxy_logdate WHERE logdate = ?1"
        " AND logtime BETWEEN ?2 AND ?3 AND rowid NOT BETWEEN ?4 AND ?5" QIV_OTHERS ")"));
    for (const TimeSlice& slice : slices_) {
      sqlite3_bind_text(outside.handle(), 1, slice.day.constData(), int(slice.day.size()),
                        SQLITE_STATIC);
      outside.bindText(2, slice.from).bindText(3, slice.to);
      outside.bindInt64(4, first_).bindInt64(5, last_);
      const bool beyond = outside.step() && outside.int64(0) != 0;
      outside.reset();
      if (beyond) {
        const auto [dayLo, dayHi] = stretchOf(alike, {slice});
        widen(lo, hi, dayLo, dayHi);
      }
    }
  }
  LogRows& before = found.first;
  LogRows& after = found.second;
  if (hi < lo) {
    before.loose = candidates_;
    return found;
  }
  if (last_ < first_) {
    before.first = lo;
    before.last = hi;
  } else {
    // The guessed stretch lies inside the whole one: what is left of it on
    // either side.
    before.first = lo;
    before.last = first_ - 1;
    after.first = last_ + 1;
    after.last = hi;
  }
  for (qint64 id : candidates_) {
    if (id < lo) before.loose.push_back(id);
    if (id > hi) after.loose.push_back(id);
  }
  return found;
}

qint64 LogRows::count() const {
  return (last >= first ? last - first + 1 : 0) + qint64(loose.size());
}

LogRows LogRows::part(int i, int n) const {
  LogRows p;
  if (last >= first) {
    const qint64 span = last - first + 1;
    p.first = first + span * i / n;
    p.last = first + span * (i + 1) / n - 1;
  }
  for (qint64 id : loose) {
    if (id < first ? i == 0 : i == n - 1) p.loose.push_back(id);
  }
  return p;
}

void SqliteLogSource::takeSnapshot() {
  finish();
  // A part's connection only reads what the run's connection placed.
  if (!db_.readOnly()) placeNewRows();
  placeable_.reset();
  probedLimit_ = -1;
  probedAll_ = false;
  mappedBounds_.reset();
  snapshot_.emplace(db_.prepare(QStringLiteral("SELECT 1 FROM sqlite_master")));
  snapshot_->step();
}

void SqliteLogSource::holdState() {
  if (!snapshot_) takeSnapshot();
}

qint64 SqliteLogSource::start(const PeriodKeys& period) {
  finish();
  const LogRows rows = plan(period);
  read(rows);
  return rows.count();
}

std::array<QString, 4> SqliteLogSource::storedBounds(const PeriodKeys& period) {
  // Stored dates run from the year 100 to 9999; the index has them in the
  // order of their instants.
  const Instant lowest{dayNumber(100, 1, 1), 0};
  const Instant highest{dayNumber(9999, 12, 31), 86'399};
  Instant from = boundOf(period.start, false);
  Instant to = boundOf(period.end, true);
  if (from <= lowest) from = lowest;
  if (highest <= to) to = highest;
  return {dayText(from.day), secondText(from.secs), dayText(to.day), secondText(to.secs)};
}

qint64 SqliteLogSource::insideAtMost(const PeriodKeys& period, qint64 limit) {
  holdState();
  // Counted once for a run: the state does not change meanwhile.
  if (probedLimit_ >= 0 && probed_.start == period.start && probed_.end == period.end &&
      (probedCount_ < probedLimit_ || limit <= probedLimit_)) {
    return std::min(probedCount_, limit);
  }
  probed_ = period;
  probedLimit_ = limit;
  probedAll_ = false;
  if (!hasIndex()) return probedCount_ = std::min(limit, tableSpan());
  const auto [fromDate, fromTime, toDate, toTime] = storedBounds(period);
  Statement inside = db_.prepare(
      QStringLiteral("SELECT count(*), min(r), max(r) FROM (SELECT rowid AS r FROM proxy INDEXED BY"
                     " proxy_logdate WHERE (logdate, logtime) >= (?1, ?2) AND (logdate, logtime) "
                     "<= (?3, ?4)" QIV_OTHERS " LIMIT ?5)"));
  inside.bindText(1, fromDate).bindText(2, fromTime).bindText(3, toDate).bindText(4, toTime);
  inside.bindInt64(5, limit);
  inside.step();
  const qint64 entries = inside.int64(0);
  // Fewer than the limit: every entry of the period was looked at, and
  // they lie from the first rowid to the last.
  probedAll_ = entries < limit;
  probedFirst_ = entries ? inside.int64(1) : 1;
  probedLast_ = entries ? inside.int64(2) : 0;
  const auto [lo, hi] = mapped({fromDate, fromTime, toDate, toTime});
  return probedCount_ = std::min(limit, entries + (hi >= lo ? hi - lo + 1 : 0));
}

void SqliteLogSource::placeNewRows() {
  if (!LogMap::present(db_)) return;
  const auto [lo, hi] = tableEnds();
  if (hi <= LogMap::mappedTo(db_) && LogMap::holds(db_)) return;
  // Rows that another program wrote since the last import or run are
  // placed now, in a moment of their own, so that this run and the next
  // need not read them all; a map that no longer holds (the rows were
  // renumbered, or the last one placed was deleted) is made again. When
  // that cannot be had (a file opened to be read only, or a lock held by
  // another program at this moment), this run reads them all, or the whole
  // table: it does not wait for that lock.
  struct Waiting {
    Database& db;
    ~Waiting() { db.setLockWaiting(true); }
  } waitingAgain{db_};
  db_.setLockWaiting(false);
  try {
    Transaction tx(db_);
    LogMap::placeUpTo(db_, hi);
    tx.commit();
  } catch (const DbError&) {
  }
}

LogRows SqliteLogSource::plan(const PeriodKeys& period, bool quick) {
  whole_ = true;
  first_ = 1;
  last_ = 0;
  loose_.clear();
  slices_.clear();
  candidates_.clear();
  holdState();

  if (hasIndex()) {
    const auto [fromDate, fromTime, toDate, toTime] = storedBounds(period);
    // When the period holds nearly every dated row, the whole table is read
    // (the run passes over the few outside): placing the rows would walk
    // the index entries of the whole period, which costs about half as much
    // as reading them. Two probes of at most a few index entries each tell:
    // the rows inside the bounds (a small period is placed), then those
    // outside them.
    const qint64 few = std::clamp<qint64>(tableSpan() / 64, 64, kFewRows);
    bool place = insideAtMost(period, few) < few;
    if (!place) {
      // The rows that the stretch the map places in the period leaves out
      // on either side (none when it places nothing there: then the
      // index's rows decide).
      const auto [lo, hi] = mapped({fromDate, fromTime, toDate, toTime});
      const auto [tableLo, tableHi] = tableEnds();
      const qint64 outsideMap = hi >= lo ? (lo - tableLo) + (tableHi - hi) : 0;
      // The entries after the bounds are counted only up to what those
      // before them leave: the answer is the same, at half the walk for a
      // period in the middle of the log.
      Statement before = db_.prepare(QStringLiteral(
          "SELECT count(*) FROM (SELECT 1 FROM proxy INDEXED BY proxy_logdate"
          " WHERE logdate IS NOT NULL AND (logdate, logtime) < (?1, ?2)" QIV_OTHERS " LIMIT ?3)"));
      qint64 outside = std::min(few, std::max<qint64>(0, outsideMap));
      before.bindText(1, fromDate).bindText(2, fromTime).bindInt64(3, few - outside);
      if (outside < few && before.step()) outside += before.int64(0);
      if (outside < few) {
        Statement after = db_.prepare(
            QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM proxy INDEXED BY proxy_logdate"
                           " WHERE logdate IS NOT NULL AND (logdate, logtime) > (?1, ?2)" QIV_OTHERS
                           " LIMIT ?3)"));
        after.bindText(1, toDate).bindText(2, toTime).bindInt64(3, few - outside);
        if (after.step()) outside += after.int64(0);
      }
      place = outside >= few;
    }
    if (place) {
      whole_ = false;
      placeRows(fromDate, fromTime, toDate, toTime, quick);
    }
  }
  if (whole_) {
    const auto [lo, hi] = tableEnds();
    first_ = lo;
    last_ = hi;
  }
  LogRows rows;
  rows.first = first_;
  rows.last = last_;
  rows.loose = loose_;
  return rows;
}

void SqliteLogSource::read(const LogRows& rows) {
  holdState();
  first_ = rows.first;
  last_ = rows.last;
  loose_ = rows.loose;
  nextLoose_ = 0;
  inStretch_ = false;
  stretchDone_ = false;
  stretch_.emplace(db_.prepare(QStringLiteral(
      "SELECT " QIV_LOG_COLUMNS " FROM proxy WHERE rowid BETWEEN ?1 AND ?2 AND " QIV_CHARGED)));
  stretch_->bindInt64(1, first_).bindInt64(2, last_);
  one_.emplace(db_.prepare(
      QStringLiteral("SELECT " QIV_LOG_COLUMNS " FROM proxy WHERE rowid = ?1 AND " QIV_CHARGED)));
}

bool SqliteLogSource::fill(Statement& st, LogRecord& r) {
  sqlite3_stmt* h = st.handle();
  textValue(h, 0, r.date);
  textValue(h, 1, r.time);
  textValue(h, 2, r.user);
  textValue(h, 3, r.address);
  storedValue(h, 4, r.connect);
  storedValue(h, 5, r.sent);
  storedValue(h, 6, r.recvd);
  return true;
}

void SqliteLogSource::finish() {
  stretch_.reset();
  one_.reset();
  snapshot_.reset();
}

bool SqliteLogSource::next(LogRecord& r) {
  if (!stretch_) return false;
  // The loose rows before the stretch, the stretch, the loose rows after it.
  for (;;) {
    if (inStretch_) {
      if (stretch_->step()) return fill(*stretch_, r);
      inStretch_ = false;
      stretchDone_ = true;
    }
    if (nextLoose_ < loose_.size() && (stretchDone_ || loose_[nextLoose_] < first_)) {
      one_->reset();
      one_->bindInt64(1, loose_[nextLoose_++]);
      if (one_->step()) return fill(*one_, r);
      continue;
    }
    if (stretchDone_) {
      finish();
      return false;
    }
    inStretch_ = true;
  }
}

}  // namespace qiv
