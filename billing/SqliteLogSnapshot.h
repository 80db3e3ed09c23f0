#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "billing/LogSnapshot.h"
#include "store/Database.h"
#include "store/ImportLock.h"

namespace qiv {

// The log table proxy of qiv.db, read for a period through its two indexes:
//   proxy_loghour (logdate, the hour of logtime): within one date and hour
//     the index holds its rows in rowid order, so the first and the last
//     rowid of an hour of the log are one seek each;
//   proxy_oddtime, the rows whose time is not in the stored form (Null, a
//     number, a blob, any other text), which may lie anywhere.
// The plan of a period: for every date the index holds, one seek each, the
// hours of that date inside the period (a date in the stored form), or all
// its rows (any other date, which cannot be placed), and every row of
// proxy_oddtime. Their stretches of rowids, merged where they overlap, are
// read in table order, and the run judges each record. Rowids may be any
// from -2^63 to 2^63-1: they are only compared, never added or multiplied.
//
// With more than one connection, all of them read in one state of the file
// (see open()), the one the plan was made in; the stretches are then cut
// into pieces at the first rowid of every hour.
class SqliteLogSnapshot final : public LogSnapshot {
 public:
  // A stretch of rowids, both ends included.
  struct Stretch {
    qint64 first;
    qint64 last;
  };

  explicit SqliteLogSnapshot(Database& db);
  ~SqliteLogSnapshot() override;

  void open(const PeriodKeys& period, Rows rows, int connections) override;
  bool empty() override { return empty_; }
  int connections() const override { return 1 + int(more_.size()); }
  int pieces() const override { return int(pieces_.size()); }
  std::unique_ptr<LogSource> piece(int connection, int p) override;
  void close() override;

  // Pieces a connection is given at most for a bill (see cut()).
  static constexpr int kBillPiecesPerConnection = 16;

  // The stretches of the last plan, in table order (for tests).
  const std::vector<Stretch>& stretches() const { return stretches_; }

 private:
  // The stretches of the period (see above), and the rowids where pieces
  // may begin, sorted.
  void plan(const PeriodKeys& period, std::vector<qint64>& cuts);
  void cut(const std::vector<qint64>& cuts, int connections);
  Database& connection(int c) { return c == 0 ? db_ : more_[size_t(c - 1)]; }

  Database& db_;
  // Held while the log is read: no import runs meanwhile.
  std::optional<ImportLock> importLock_;
  std::vector<Database> more_;
  bool began_ = false;
  bool empty_ = true;
  Rows rows_ = Rows::Charged;
  std::vector<Stretch> stretches_;
  std::vector<std::vector<Stretch>> pieces_;
  // Each connection's statement of a stretch (see piece()).
  std::vector<std::optional<Statement>> statements_;
};

}  // namespace qiv
