#pragma once

#include <QDate>
#include <QHash>
#include <QString>

#include "billing/Period.h"

namespace qiv {
class Database;
}

namespace qiv::accounts {

// The open period: from the end of the latest closed period (or, when that
// lies before it, the last second of the month before today's) to the first
// instant of next month, with the billing run's strict bounds.
PeriodKeys openPeriod(Database& db, const QDate& today);

struct MonthUpdate {
  qint64 read = 0;         // rows of proxy read by this update
  bool recounted = false;  // the month was counted again from the start
};

// Brings the charges of the open period so far up to date: a billing run
// over the rows of proxy it has not counted yet (the run judges each one, as
// the bill does), added to the sums per member kept in qiv.db. Nothing of
// output changes. The rows counted are those up to a rowid; the month is
// counted again from the start when that no longer holds: rows below it
// written, changed or deleted (triggers on proxy say so), the file's schema
// changed (VACUUM renumbers rows and changes it too), the ranges, zones or
// groups changed, the last counted row is not as it was, or the period moved.
// One write transaction, so an import waits for it and no row is missed or
// counted twice.
MonthUpdate updateMonthSoFar(Database& db, const QDate& today = QDate::currentDate());

// The month's charges so far in fen, by Members::key, as last updated.
QHash<QString, qint64> monthCharges(Database& db);

}  // namespace qiv::accounts
