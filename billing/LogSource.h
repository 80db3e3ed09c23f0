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

// The columns of a log record that a run reads. Date, time, user, address
// and host are given as text (Type::Text or Type::Null): the store's own
// conversion of any other value to text; the number columns as stored. Host
// and denied are read for the traffic report only (LogSnapshot::Rows::All).
struct LogRecord {
  RawValue date;
  RawValue time;
  RawValue user;
  RawValue address;
  RawValue connect;
  RawValue sent;
  RawValue recvd;
  RawValue host;
  bool denied = false;  // Squid denied it: counted as a request, never charged
};

// The records of one piece of a run's log (see LogSnapshot), in table order.
class LogSource {
 public:
  virtual ~LogSource() = default;
  // The next record; false after the last.
  virtual bool next(LogRecord& record) = 0;
};

}  // namespace qiv
