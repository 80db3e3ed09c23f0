#pragma once

#include <QString>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qiv {

class Database;

// Where the rows that qiv imported lie in the log table, minute by minute.
//
// A billing run reads only the rows its period can hold. The rows that
// other programs wrote (Denied is Null: a proxy that writes the table itself,
// an import of before) are found through the index proxy_logdate, which
// holds only them. The rows of qiv's own import are found through this map
// instead: an index entry for each of them would cost the import a third
// of its time, where the map costs it a few rows per batch.
//
// The tables:
//   proxy_minutes (logdate, minute, First, Last): the imported rows of that
//     day whose time begins with minute ("HH:MM") have rowids from First to
//     Last (a minute may have several entries; its rows lie in them all);
//   proxy_loose (Row): rowids read by every run: an imported row whose date
//     or time is not a real one in the stored form, and every row whose date,
//     time, Denied or rowid was changed after it was placed (a trigger on
//     proxy records them);
//   proxy_mapped (MappedTo, Mark): every row up to rowid MappedTo with Denied
//     neither Null nor 1 (1: never charged) is placed; Mark holds the values
//     of the row at MappedTo, so that a file whose rows were renumbered
//     (VACUUM, a dump read back) or whose row at MappedTo was deleted is
//     known: its map no longer holds and is made again by the next import
//     or billing run (until then a run reads the whole table).
//
// Rows after MappedTo are read by every run until they are placed (the
// import and the billing run place them first). Not seen: a row that
// another program writes with Denied set under a rowid of its own choosing
// at or below MappedTo (one that is free, or one it replaces): SQLite gives
// a new row a rowid above every other, and catching the others would need
// a trigger on every insert, which would cost the import a fifth of its
// time. Nor a renumbering that comes after another program wrote a copy of
// the row at MappedTo (the same values) and before the copy was placed: the
// copy then lies at MappedTo, and the mark cannot tell it from the row.
class LogMap {
 public:
  // The rows of one batch, given in any order and then written to the map
  // in the batch's transaction.
  class Builder {
   public:
    // A row's stored date and time (terminated or of the given lengths).
    void add(qint64 rowid, const char* date, int dateLength, const char* time, int timeLength);
    // Writes the entries (and the loose rows) gathered since the last write.
    void write(Database& db);

   private:
    void close();
    // "YYYY-MM-DDHH:MM" -> rowids from, to.
    std::unordered_map<std::string, std::pair<qint64, qint64>> spans_;
    std::vector<qint64> loose_;
    // The minute of the rows just added, kept aside while they go on.
    std::string key_;
    qint64 from_ = 0;
    qint64 to_ = -1;
  };

  // Whether the file has the map's tables.
  static bool present(Database& db);
  // MappedTo, or 0 when nothing is placed (or the file has no map).
  static qint64 mappedTo(Database& db);
  // Whether the map still describes the table (see Mark above).
  static bool holds(Database& db);
  // Makes the map again when it no longer holds. Whatever deletes rows and
  // then settle()s calls it first, in the same transaction: settle() takes
  // the mark again, and would make a map of renumbered rows seem to hold.
  static void makeHold(Database& db);
  // Places the rows after MappedTo with Denied neither Null nor 1, up to rowid `upTo`,
  // and sets MappedTo to upTo (rowids above it are not looked at).
  // A row that every run reads already (proxy_loose) is left out. A map that
  // no longer holds is made again instead (every row placed).
  static void placeUpTo(Database& db, qint64 upTo);
  // After the rows up to `last` were written and given to a Builder that
  // was written: MappedTo and its mark set to last.
  static void advance(Database& db, qint64 last);
  // Every row placed again from the table (the map made anew).
  static void rebuild(Database& db);
  // After rows were deleted: MappedTo set to the last row there at or
  // below it (its mark taken again), the entries of days before `firstDay`
  // (when given: every row before it was deleted) dropped.
  static void settle(Database& db, const QString& firstDay = QString());

  // For a run: the rowids from the first to the last of the entries of the
  // minutes from (fromDate, fromMinute) to (toDate, toMinute), minutes as
  // "HH:MM" (first > last: none).
  static std::pair<qint64, qint64> span(Database& db, const QString& fromDate,
                                        const QString& fromMinute, const QString& toDate,
                                        const QString& toMinute);
  // The rows every run reads (see proxy_loose), sorted.
  static std::vector<qint64> looseRows(Database& db);

  // The schema's statements for the map: tables, trigger; the trigger's
  // alone (a log table made again needs it again).
  static QString schemaSql();
  static const char* triggerSql();
};

}  // namespace qiv
