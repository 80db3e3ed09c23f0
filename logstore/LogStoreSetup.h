#pragma once

#include <QString>

namespace qiv {

class PgConnection;

// The SQL that prepares a PostgreSQL database as a shared log store: the
// schema qiv with the partitioned log table qiv.proxy, the importers'
// progress table, the function that adds months, and the two group roles
// qiv_import (may only append) and qiv_read (may only read). It may be run
// again: what exists already is kept.
QString logStoreSetupSql();

// Runs it in one transaction, then adds the current and the next month.
void setupLogStore(PgConnection& c);

// Adds the monthly partitions from the month of first to that of last
// (dates as YYYY-MM-DD) that do not exist yet.
void addLogMonths(PgConnection& c, const QString& first, const QString& last);

}  // namespace qiv
