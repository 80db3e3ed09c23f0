#pragma once

#include <functional>
#include <memory>

#include "billing/LogSource.h"
#include "billing/Period.h"

namespace qiv {

// The log of a run, read on one or more connections that all see one
// snapshot of it, in pieces: the rows the period can hold, cut at places
// found through the store's indexes (never by arithmetic on row numbers), so
// that the pieces read one after the other are those rows in table order.
// A piece gives every record of its rows, including those whose date or time
// cannot be read; the run judges each one (readable, inside the period).
//
// The bill and the traffic report both read the log through this, in
// qiv.db (SqliteLogSnapshot) and in the PostgreSQL store (PgLogSnapshot).
class LogSnapshot {
 public:
  // Charged: what a bill may charge (Squid's denials are left out). All:
  // every row, with its host and Denied, as the traffic report counts them.
  enum class Rows { Charged, All };

  virtual ~LogSnapshot() = default;

  // Takes the snapshot on up to `connections` connections (fewer when no
  // more can be had, at least one), plans the period's rows and cuts them
  // into pieces. Throws the store's error when the log cannot be read.
  virtual void open(const PeriodKeys& period, Rows rows, int connections) = 0;
  // In the snapshot: true when the log holds no row of that kind at all.
  virtual bool empty() = 0;
  // The connections open, and the pieces of the plan (0 when the period can
  // hold no row).
  virtual int connections() const = 0;
  virtual int pieces() const = 0;
  // The records of piece p, read on connection c; valid until the next
  // call on the same connection. One thread at a time per connection, any
  // thread; different connections at the same time.
  virtual std::unique_ptr<LogSource> piece(int connection, int p) = 0;
  // The snapshot let go, the connections but the first closed.
  virtual void close() = 0;
};

// How many connections a run reads the log on unless a command's
// --connections says: the setting system/Connections (1 to 64) when set,
// else the machine's threads, at most four (more pay little: the pieces
// share one file and one disk). The result is the same for any number.
int defaultConnections();

// Runs work(piece, connection) for every piece of the open reader, each
// connection on a thread of its own (the first on the calling thread), the
// pieces taken in table order as connections become free; tick() is called
// on the calling thread now and then while the others work. The first error
// (of work or of tick) stops the pieces not yet begun and is thrown here
// once every thread has ended.
void runPieces(LogSnapshot& log, const std::function<void(int piece, int connection)>& work,
               const std::function<void()>& tick = {});

}  // namespace qiv
