#pragma once

#include <QtGlobal>

#include "billing/Period.h"

namespace qiv {

// A column value of a log record as its store holds it.
struct RawValue {
  enum class Type : quint8 { Null, Integer, Real, Text, Other };
  Type type = Type::Null;
  qint64 integer = 0;
  double real = 0;
  // Text: the UTF-8 bytes (not terminated), valid until the next record.
  const char* text = nullptr;
  int size = 0;

  bool isNull() const { return type == Type::Null; }
};

// The columns of a log record that the billing run reads. Date, time, user
// and address are given as text (Type::Text or Type::Null): the store's own
// conversion of any other value to text; the number columns as stored.
struct LogRecord {
  RawValue date;
  RawValue time;
  RawValue user;
  RawValue address;
  RawValue connect;
  RawValue sent;
  RawValue recvd;
};

// Where a billing run reads the log from. The run judges every record it is
// given (readable, inside the period, in which range) and charges in the
// order given, so a source must give the records in table order (the order
// they were imported: it decides the order of the rows of output). A source
// may leave out records whose date and time it knows to lie outside the
// period, and records that are never charged; it must give every other
// record, including those whose date or time cannot be read, so that they
// are counted. The SQLite table is one source; a log kept in another
// database implements the same three calls.
class LogSource {
 public:
  virtual ~LogSource() = default;
  // True when the log holds no record at all.
  virtual bool empty() = 0;
  // Starts the records of a run over the period; returns about how many
  // records will be given (0 when not known), for the progress.
  virtual qint64 start(const PeriodKeys& period) = 0;
  // The next record; false after the last.
  virtual bool next(LogRecord& record) = 0;
};

}  // namespace qiv
