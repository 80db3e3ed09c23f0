#include "billing/SqliteLogSnapshot.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "billing/DateText.h"
#include "billing/FeeFunctions.h"
#include "billing/SqliteRecord.h"

namespace qiv {

namespace {

// The columns a run reads, in the order of LogRecord.
#define QIV_LOG_COLUMNS \
  "logdate, logtime, clientusername, DestHostIP, Processingtime, bytessent, bytesrecvd"
// The rows of proxy_oddtime: the same text as the index's own condition, or
// SQLite does not use it.
// A time is in the stored form when time() gives it back as it is: that is
// what the table's own check asks, and what the run reads as HH:MM:SS.
#define QIV_ODD_TIME "logtime IS NULL OR time(logtime) IS NOT logtime"

// The stored form of a day number, held to the years the form can write.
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

// The first and last stored date and hour of the instants strictly inside
// the period, as "YYYY-MM-DD" and "HH" (from after to: none).
struct HourBounds {
  QByteArray fromDate;
  int fromHour = 0;
  QByteArray toDate;
  int toHour = 23;
};

HourBounds hourBounds(const PeriodKeys& period) {
  // Stored dates run from the year 100 to 9999.
  const Instant lowest{dayNumber(100, 1, 1), 0};
  const Instant highest{dayNumber(9999, 12, 31), 86'399};
  const double start = std::clamp(period.start, lowest.key() - 1, highest.key() + 1);
  const double end = std::clamp(period.end, lowest.key() - 1, highest.key() + 1);
  Instant from = boundOf(start, false);
  Instant to = boundOf(end, true);
  if (from <= lowest) from = lowest;
  if (highest <= to) to = highest;
  return {dayText(from.day).toLatin1(), int(from.secs / 3600), dayText(to.day).toLatin1(),
          int(to.secs / 3600)};
}

QByteArray hourText(int h) { return QByteArray::number(h).rightJustified(2, '0'); }

// Reads the records of a piece's stretches on one connection.
class Cursor final : public LogSource {
 public:
  // st: the connection's statement of a stretch (see piece()).
  Cursor(Statement& st, LogSnapshot::Rows rows,
         const std::vector<SqliteLogSnapshot::Stretch>& stretches)
      : stretches_(stretches), all_(rows == LogSnapshot::Rows::All), st_(st) {
    st_.reset();
  }

  bool next(LogRecord& r) override {
    for (;;) {
      if (open_ && st_.step()) break;
      if (next_ == stretches_.size()) {
        // Let go, so that the run's write starts from a statement-free
        // connection.
        st_.reset();
        open_ = false;
        return false;
      }
      st_.reset();
      st_.bindInt64(1, stretches_[next_].first).bindInt64(2, stretches_[next_].last);
      ++next_;
      open_ = true;
    }
    readLogRecord(st_.handle(), r, all_);
    return true;
  }

 private:
  const std::vector<SqliteLogSnapshot::Stretch>& stretches_;
  size_t next_ = 0;
  bool open_ = false;
  bool all_;
  Statement& st_;
};

}  // namespace

SqliteLogSnapshot::SqliteLogSnapshot(Database& db) : db_(db) {}

SqliteLogSnapshot::~SqliteLogSnapshot() {
  try {
    close();
  } catch (const Error&) {
    // Only a connection that is going away fails here.
  }
}

void SqliteLogSnapshot::close() {
  statements_.clear();
  pieces_.clear();
  more_.clear();
  if (began_) {
    began_ = false;
    // Nothing was written: the end of a read.
    db_.exec(QStringLiteral("COMMIT"));
  }
  importLock_.reset();
}

namespace {

qint64 dataVersion(Database& c) {
  Statement st = c.prepare(QStringLiteral("PRAGMA data_version"));
  return st.step() ? st.int64(0) : -1;
}

// A read transaction taken now: SQLite takes its state at its first read.
void beginRead(Database& c) {
  c.exec(QStringLiteral("BEGIN"));
  c.prepare(QStringLiteral("SELECT 1 FROM proxy LIMIT 1")).step();
}

}  // namespace

void SqliteLogSnapshot::open(const PeriodKeys& period, Rows rows, int connections) {
  close();
  rows_ = rows;
  // An import that runs now is waited for: a bill is of the log as the
  // import leaves it, never of half of it.
  importLock_.emplace(db_.path(), ImportLock::Kind::Read);
  // Inside the caller's transaction the run reads in it, alone.
  const bool inTransaction = sqlite3_get_autocommit(db_.handle()) == 0;
  // The other connections take their read transactions right after this
  // one; when no other program committed meanwhile (the change counter of a
  // connection of its own says so), they all see the state this one plans
  // in. Otherwise it is tried again, and after a few tries one connection
  // reads alone.
  for (int attempt = 0; !inTransaction; ++attempt) {
    const bool more = connections > 1 && attempt < 3;
    try {
      std::optional<Database> check;
      qint64 before = 0;
      if (more) {
        check.emplace(Database::open(db_.path(), Database::Mode::ReadOnly));
        before = dataVersion(*check);
      }
      beginRead(db_);
      began_ = true;
      if (!more) break;
      for (int i = 1; i < connections; ++i) {
        Database c = Database::open(db_.path(), Database::Mode::ReadOnly);
        beginRead(c);
        more_.push_back(std::move(c));
      }
      if (dataVersion(*check) == before) break;
    } catch (const DbError&) {
      // More connections only help: without them this one reads alone.
      if (!more) throw;
    }
    close();
  }
  {
    Statement any =
        db_.prepare(rows == Rows::All ? QStringLiteral("SELECT 1 FROM proxy LIMIT 1")
                                      : QStringLiteral("SELECT 1 FROM proxy WHERE Denied IS NOT 1"
                                                       " LIMIT 1"));
    empty_ = !any.step();
  }
  std::vector<qint64> cuts;
  plan(period, cuts);
  cut(cuts, this->connections());
  statements_.resize(size_t(this->connections()));
}

void SqliteLogSnapshot::plan(const PeriodKeys& period, std::vector<qint64>& cuts) {
  stretches_.clear();
  const HourBounds b = hourBounds(period);
  const auto add = [&](qint64 first, qint64 last, bool cutHere) {
    stretches_.push_back({first, last});
    if (cutHere) cuts.push_back(first);
  };

  // A row read by every run; one next to the last one given extends its
  // stretch (the rows of one date come in rowid order).
  const auto addRow = [&](qint64 rowid) {
    if (!stretches_.empty() && stretches_.back().last < std::numeric_limits<qint64>::max() &&
        stretches_.back().last + 1 == rowid) {
      stretches_.back().last = rowid;
    } else {
      stretches_.push_back({rowid, rowid});
    }
  };

  // Every row of a date that cannot be placed: Null, or a value that is not
  // a date in the stored form.
  Statement ofDate = db_.prepare(QStringLiteral(
      "SELECT rowid FROM proxy INDEXED BY proxy_loghour WHERE logdate IS ?1 ORDER BY logdate"));
  const auto wholeDate = [&](sqlite3_value* date) {
    if (date) {
      sqlite3_bind_value(ofDate.handle(), 1, date);
    } else {
      ofDate.bindNull(1);
    }
    while (ofDate.step()) addRow(ofDate.int64(0));
    ofDate.reset();
  };
  wholeDate(nullptr);

  // The hours of a stored date inside the period.
  Statement firstOf = db_.prepare(
      QStringLiteral("SELECT rowid FROM proxy INDEXED BY proxy_loghour WHERE logdate = ?1"
                     " AND substr(logtime, 1, 2) = ?2 ORDER BY rowid LIMIT 1"));
  Statement lastOf = db_.prepare(
      QStringLiteral("SELECT rowid FROM proxy INDEXED BY proxy_loghour WHERE logdate = ?1"
                     " AND substr(logtime, 1, 2) = ?2 ORDER BY rowid DESC LIMIT 1"));
  const auto hours = [&](const char* day, int from, int to) {
    for (int h = from; h <= to; ++h) {
      const QByteArray hour = hourText(h);
      for (Statement* st : {&firstOf, &lastOf}) {
        sqlite3_bind_text(st->handle(), 1, day, 10, SQLITE_STATIC);
        sqlite3_bind_text(st->handle(), 2, hour.constData(), 2, SQLITE_STATIC);
      }
      if (firstOf.step() && lastOf.step()) add(firstOf.int64(0), lastOf.int64(0), true);
      firstOf.reset();
      lastOf.reset();
    }
  };

  // Every distinct date the index holds, one seek each (a year of log holds
  // some 365): numbers sort first, then texts, then blobs.
  Statement firstDate = db_.prepare(
      QStringLiteral("SELECT logdate FROM proxy INDEXED BY proxy_loghour WHERE logdate IS NOT NULL"
                     " ORDER BY logdate LIMIT 1"));
  Statement nextDate = db_.prepare(
      QStringLiteral("SELECT logdate FROM proxy INDEXED BY proxy_loghour WHERE logdate > ?1"
                     " ORDER BY logdate LIMIT 1"));
  sqlite3_value* date = nullptr;
  Statement* step = &firstDate;
  while (step->step()) {
    sqlite3_value* found = sqlite3_value_dup(sqlite3_column_value(step->handle(), 0));
    step->reset();
    sqlite3_value_free(date);
    date = found;
    if (!date) throw DbError(SQLITE_NOMEM, QStringLiteral("out of memory"));
    // The type first: asking a blob for its text would make it one.
    int day = 0;
    const bool isText = sqlite3_value_type(date) == SQLITE_TEXT;
    const auto* text = isText ? reinterpret_cast<const char*>(sqlite3_value_text(date)) : nullptr;
    const int size = isText ? sqlite3_value_bytes(date) : 0;
    if (isText && parseStoredDate(text, size, &day)) {
      // Stored dates sort as their days.
      const QByteArray d(text, size);
      if (b.fromDate <= d && d <= b.toDate) {
        hours(text, d == b.fromDate ? b.fromHour : 0, d == b.toDate ? b.toHour : 23);
      }
    } else {
      wholeDate(date);
    }
    sqlite3_bind_value(nextDate.handle(), 1, date);
    step = &nextDate;
  }
  sqlite3_value_free(date);

  // The rows whose time cannot be placed, wherever their date puts them.
  Statement odd = db_.prepare(
      QStringLiteral("SELECT rowid FROM proxy INDEXED BY proxy_oddtime WHERE " QIV_ODD_TIME));
  while (odd.step()) addRow(odd.int64(0));

  // In table order, overlapping and adjacent stretches made one.
  std::sort(stretches_.begin(), stretches_.end(),
            [](const Stretch& a, const Stretch& b) { return a.first < b.first; });
  std::vector<Stretch> merged;
  for (const Stretch& s : stretches_) {
    if (!merged.empty() && (s.first <= merged.back().last ||
                            (merged.back().last < std::numeric_limits<qint64>::max() &&
                             s.first == merged.back().last + 1))) {
      merged.back().last = std::max(merged.back().last, s.last);
    } else {
      merged.push_back(s);
    }
  }
  stretches_ = std::move(merged);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
}

void SqliteLogSnapshot::cut(const std::vector<qint64>& cuts, int connections) {
  pieces_.clear();
  if (stretches_.empty()) return;
  // Pieces of about an hour of log, which connections take as they become
  // free, so that none waits long for another whatever the rowids: a piece
  // may begin at the first row of every hour (the first row of the stretches
  // begins the first piece in any case). The bill keeps each piece's users
  // until they are merged, which costs as many users as it has for every
  // piece: it takes fewer, longer pieces, as many of the hours as there are
  // pieces, taken evenly from their list. The traffic report's stages take
  // each piece's batches in turn, so its pieces stay as short as an hour.
  std::vector<qint64> at;
  if (connections > 1) {
    for (const qint64 c : cuts) {
      if (c > stretches_.front().first) at.push_back(c);
    }
    if (rows_ == Rows::Charged) {
      const size_t most = size_t(connections) * kBillPiecesPerConnection;
      if (at.size() >= most) {
        // Every k-th of the sorted, distinct hours: still sorted, distinct.
        std::vector<qint64> fewer;
        for (size_t i = 0; i + 1 < most; ++i) fewer.push_back(at[i * at.size() / (most - 1)]);
        at = std::move(fewer);
      }
    }
  }
  pieces_.emplace_back();
  size_t nextCut = 0;
  for (Stretch s : stretches_) {
    // A cut at or before this stretch's first row begins a piece here.
    while (nextCut < at.size() && at[nextCut] <= s.first) {
      ++nextCut;
      if (!pieces_.back().empty()) pieces_.emplace_back();
    }
    // Cuts inside the stretch split it; c > s.first, so c - 1 is a rowid.
    while (nextCut < at.size() && at[nextCut] <= s.last) {
      const qint64 c = at[nextCut++];
      pieces_.back().push_back({s.first, c - 1});
      pieces_.emplace_back();
      s.first = c;
    }
    pieces_.back().push_back(s);
  }
}

std::unique_ptr<LogSource> SqliteLogSnapshot::piece(int c, int p) {
  // One statement a connection, prepared at its first piece: a period of a
  // year has thousands of pieces.
  std::optional<Statement>& st = statements_[size_t(c)];
  if (!st) {
    st.emplace(connection(c).prepare(
        rows_ == Rows::All
            ? QStringLiteral("SELECT " QIV_LOG_COLUMNS
                             ", DestHost, Denied FROM proxy WHERE rowid BETWEEN ?1 AND ?2")
            : QStringLiteral("SELECT " QIV_LOG_COLUMNS
                             " FROM proxy WHERE rowid BETWEEN ?1 AND ?2 AND Denied IS NOT 1")));
  }
  return std::make_unique<Cursor>(*st, rows_, pieces_[size_t(p)]);
}

}  // namespace qiv
