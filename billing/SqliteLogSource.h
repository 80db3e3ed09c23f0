#pragma once

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "billing/LogSource.h"
#include "store/Database.h"

namespace qiv {

// The rows of proxy that a run reads: a stretch of rowids read in one go and
// the loose rows outside it, read one by one (table order: the loose rows
// before the stretch, the stretch, those after it).
struct LogRows {
  qint64 first = 1;  // first > last: no stretch
  qint64 last = 0;
  std::vector<qint64> loose;  // sorted; none inside the stretch

  qint64 count() const;
  // Part i of n in table order: the i-th n-th of the stretch, with the loose
  // rows before it in the first part and those after it in the last. The
  // parts read in turn are these rows.
  LogRows part(int i, int n) const;
};

// The log rows of the table proxy of qiv.db, in table order. Rows that the
// billing never charges (Denied = 1) are left out here.
//
// A run reads only the rows its period can hold, found through the index
// proxy_logdate (date, time): the rows from the first to the last that the
// index places inside the period's days and times, in table order, plus every
// row whose place in the index says nothing about its date or time (see
// start()). Without the index, or when the period holds all but a few of the
// dated rows, the whole table is read.
class SqliteLogSource final : public LogSource {
 public:
  // The whole table is read when fewer dated rows than this (or than a
  // 64th of the table) lie outside the period, and the rows are placed when
  // fewer lie inside it.
  static constexpr qint64 kFewRows = 8192;

  explicit SqliteLogSource(Database& db) : db_(db) {}

  bool empty() override;
  // plan(period), then read() of those rows.
  qint64 start(const PeriodKeys& period) override;
  bool next(LogRecord& record) override;

  // The rows a run over the period reads. The rows are placed in a read
  // transaction that lasts until the last record is given: what read()
  // reads next on this connection is what was placed.
  //
  // Quick: placing the rows costs a few seeks a day instead of a look at
  // every index entry of the period, but the stretch is a guess, from the
  // first to the last row of the days' first and last entries, and no
  // loose row is given: edges() then says what else to read.
  LogRows plan(const PeriodKeys& period, bool quick = false);
  // After a quick plan(): the rows to read before the guessed stretch and
  // after it, so that together they are the rows of the full plan(), in
  // table order. It looks at every index entry of the period, on a
  // connection alike (to the same file, in the same state), and may run on
  // another thread meanwhile.
  std::pair<LogRows, LogRows> edges(Database& alike) const;
  // Takes the read transaction of plan() and read() now, when not taken:
  // the state of the file that they see (the rows written since the map of
  // the log was extended are placed first: see placeNewRows()).
  void holdState();
  // The rowids from the lowest to the highest, about the rows of the table.
  qint64 rowSpan() { return tableSpan(); }
  // The rows that the index places inside the period, counted up to limit.
  qint64 insideAtMost(const PeriodKeys& period, qint64 limit);
  // Reads these rows (those of plan(), or a part of them), in table order.
  // The read transaction is taken here unless plan() took it: until the
  // last record, next() needs no lock, so it may run on another thread than
  // the one that waited for the lock here.
  void read(const LogRows& rows);

  // What the last start() or plan() chose, for tests and the benchmark: the rows read
  // one by one outside the stretch of the table read in one go.
  bool wholeTable() const { return whole_; }
  const std::vector<qint64>& looseRows() const { return loose_; }

 private:
  // What a quick plan() leaves to edges(): a day's stored date with its
  // first and last stored time in the period.
  struct TimeSlice {
    QByteArray day;
    QString from;
    QString to;
  };

  // Whether the rows can be placed: the index is there and the map holds.
  bool hasIndex();
  // Places in the map of the log the rows written since it was last
  // extended (see store/LogMap.h), or makes it again; done before the state
  // of the file is first held, on a connection that may write.
  void placeNewRows();
  // The stretch of rowids that the map places in the bounds (stored dates
  // and times, as storedBounds() gives them).
  std::pair<qint64, qint64> mapped(const std::array<QString, 4>& bounds);
  // The stretch widened to hold what the map places in the bounds and the
  // rows it has not placed yet; the rows it gives to every run added to rows.
  void widenByMap(const std::array<QString, 4>& bounds, std::vector<qint64>& rows);
  // The first and last stored date and time strictly inside the period.
  static std::array<QString, 4> storedBounds(const PeriodKeys& period);
  // The lowest and highest rowid (first > last: none), and the rows between.
  std::pair<qint64, qint64> tableEnds();
  qint64 tableSpan();
  // Sets the stretch to the rows that the index places inside the bounds
  // (stored dates and times), and the loose rows to those outside it that
  // the index cannot place: a Null date, a date that is not in the stored
  // form (found by walking the index's distinct dates, one seek each), or,
  // on any day, a time that sorts outside the stored times (a few seeks per
  // day). A time that sorts among the stored times but is not in their form
  // (say "12:6x:00") is refused by the table's checks, so only a file written
  // with the checks off can hold one; such a row is read only when it lies in
  // the stretch. Quick: see plan().
  void placeRows(const QString& fromDate, const QString& fromTime, const QString& toDate,
                 const QString& toTime, bool quick);
  // The lowest and highest rowid of the index entries in the slices (first
  // > last: none), each entry looked at.
  static std::pair<qint64, qint64> stretchOf(Database& db, const std::vector<TimeSlice>& slices);
  bool fill(Statement& st, LogRecord& r);
  void takeSnapshot();
  // The statements let go after the last record, so that the run's write
  // transaction starts from the newest state of the file.
  void finish();

  Database& db_;
  bool whole_ = true;
  // The stretch of rowids read in one go (first > last: none).
  qint64 first_ = 1;
  qint64 last_ = 0;
  std::vector<qint64> loose_;  // sorted; none inside the stretch
  // After a quick plan(): the days, and the rows that may be loose.
  std::vector<TimeSlice> slices_;
  std::vector<qint64> candidates_;
  size_t nextLoose_ = 0;
  bool inStretch_ = false;
  bool stretchDone_ = false;
  std::optional<Statement> stretch_;
  std::optional<Statement> one_;
  // Stepped once and left open from plan() or read() to the last record:
  // every row of the run is read in one read transaction.
  std::optional<Statement> snapshot_;
  // The last answer of hasIndex() and of mapped() in this state.
  std::optional<bool> placeable_;
  std::optional<std::array<QString, 4>> mappedBounds_;
  std::pair<qint64, qint64> mappedSpan_{1, 0};
  // The last count of insideAtMost() in this state (limit -1: none).
  PeriodKeys probed_{};
  qint64 probedLimit_ = -1;
  qint64 probedCount_ = 0;
  // Whether that count looked at every index entry of the period, and the
  // first and last rowid of those entries.
  bool probedAll_ = false;
  qint64 probedFirst_ = 1;
  qint64 probedLast_ = 0;
};

}  // namespace qiv
