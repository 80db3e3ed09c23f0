#pragma once

#include <QString>
#include <QStringList>

#include "traffic/TrafficReport.h"

namespace qiv::traffic {

// One CSV file per table of the report in the folder (created when missing):
// RFC 4180 (CR LF line ends, fields with a comma, quote or line break in
// double quotes, quotes doubled), UTF-8 without a byte order mark, a header
// row, exact numbers (bytes, milliseconds, fees as stored). Each file is
// written through a temporary file renamed over it. The names written go
// into *written; false with the reason in *error.
bool writeTrafficCsv(const TrafficReport& report, const QString& dir, QStringList* written,
                     QString* error);

// One field as it goes into a line. A text that a spreadsheet would run as a
// formula (starting with = + @ or a tab or CR, or - followed by more) gets a
// leading apostrophe.
QString csvField(const QString& text, bool isText = true);

}  // namespace qiv::traffic
