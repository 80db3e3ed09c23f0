#pragma once

#include <QByteArray>

namespace qiv {

class Recordset;

namespace report {

// The rows of a record set as CSV (RFC 4180): UTF-8 with a byte order mark,
// so that spreadsheet programs read the Chinese names right, a header line of
// the field names, CR LF line ends, a field quoted when it holds a comma, a
// quote or a line break. Values exactly as stored (report::exact): after
// the mark, the bytes of qivctl output for the same rows. Reads every row;
// throws DbError.
QByteArray csv(Recordset& rows);

}  // namespace report
}  // namespace qiv
