#pragma once

#include <QHash>
#include <QString>

namespace qiv {

class Recordset;

// The bill text over the rows of records (the report's current record set, in
// its order): the expanded heading, the column header, one line per row and
// the total line, separated by CR LF, with no line break after the last. An
// empty record set gives the heading, the header and a total line numbered 1.
// A column sum or the fee total that would pass the 64-bit range stops at it.
// Every row of the record set is read. Fails with DbError when a column
// is missing, with HeadingTooLong (a SettingsError) when the heading would
// pass 1 MiB.
// extra: further placeholder values of the heading (see ExpandFmt).
QString generateBillText(Recordset& records, const QHash<QString, QString>& extra = {});

// Halves to the even neighbour, as the bill rounds TotalFee (2.5 -> 2, 3.5 -> 4).
// Values beyond the 64-bit range are clamped; a value that is not a number is 0.
qint64 roundFee(double fee);

}  // namespace qiv
