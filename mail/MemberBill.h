#pragma once

#include <QHash>
#include <QString>
#include <functional>

namespace qiv {

class Recordset;

// One member's own bill: the bill text over the report's row whose No is no
// alone, so the heading, the column header, the member's line (number 1) and
// a total line of that line only, laid out as the whole bill is. Fails with
// DbError.
// The heading may also name the figures of the member's account, which only
// a member's own bill shows: the values the provider set here gives for the
// row's name (none until one is set).
QString memberBill(const Recordset& report, qint64 no);

using MemberValues = std::function<QHash<QString, QString>(const QString& name)>;
void setMemberValues(MemberValues provider);

}  // namespace qiv
