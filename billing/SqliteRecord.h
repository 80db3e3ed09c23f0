#pragma once

#include "billing/LogSource.h"

struct sqlite3_stmt;

namespace qiv {

// The columns of a row of proxy as a run reads them, from a statement that
// selects logdate, logtime, clientusername, DestHostIP, Processingtime,
// bytessent and bytesrecvd, then (with `all`) DestHost and Denied. Each
// value is fetched once; texts stay valid until the next step.
void readLogRecord(sqlite3_stmt* st, LogRecord& r, bool all);

}  // namespace qiv
