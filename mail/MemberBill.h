#pragma once

#include <QString>

namespace qiv {

class Recordset;

// One member's own bill: the bill text over the report's current row alone,
// so the heading, the column header, the member's line (number 1) and a
// total line of that line only, laid out as the whole bill is. The record
// set's position is kept. Fails with DbError.
QString memberBill(Recordset& report);

}  // namespace qiv
