#pragma once

#include <QString>

#include "gui/ui/DataSource.h"

namespace qiv::editors {

// What each editor refuses before a row is written: a text naming the
// column, the value and what the column takes, or empty for a good row.
// Empty values pass: a row may be filled in over several visits.

// The email column holds one bare address (local@domain), as the mail
// sender takes it.
QString checkAddressRow(const DataSource::RowValues& row);
// StartupAddr and EndAddr hold an IPv4 or IPv6 address each, of the same
// kind, the start not after the end.
QString checkRangeRow(const DataSource::RowValues& row);
// StartupTime and EndTime hold a time of day as HH:MM:SS.
QString checkTimeRow(const DataSource::RowValues& row);

}  // namespace qiv::editors
