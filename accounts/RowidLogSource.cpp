/*
 * Feeds a billing run from a rowid range of proxy: start prepares the query, and next hands out
 * one record a call until the range is used up.
 */
#include "accounts/RowidLogSource.h"

#include "billing/SqliteRecord.h"

namespace qiv::accounts {

void RowidLogSource::start(const PeriodKeys&) {
  // What Squid denied is never charged.
  st_.emplace(db_.prepare(QStringLiteral(
      "SELECT logdate, logtime, clientusername, DestHostIP, Processingtime, bytessent,"
      " bytesrecvd FROM proxy WHERE rowid > ?1 AND rowid <= ?2 AND Denied IS NOT 1"
      " ORDER BY rowid")));
  st_->bindInt64(1, after_).bindInt64(2, upTo_);
}

bool RowidLogSource::next(LogRecord& r) {
  // Before start there is no statement, which reads as no rows.
  if (!st_ || !st_->step()) return false;
  readLogRecord(st_->handle(), r, false);
  return true;
}

}  // namespace qiv::accounts
