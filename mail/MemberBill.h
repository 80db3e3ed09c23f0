#pragma once

#include <QString>

namespace qiv {

class Recordset;

// One member's own bill: the bill text over the report's row whose No is no
// alone, so the heading, the column header, the member's line (number 1) and
// a total line of that line only, laid out as the whole bill is. Fails with
// DbError.
QString memberBill(const Recordset& report, qint64 no);

}  // namespace qiv
