#pragma once

#include <QHash>
#include <QString>

#include "billing/Period.h"

namespace qiv {
class Database;
}

namespace qiv::accounts {

// The figures of a member's account that a member's own bill may show in
// its heading, in yuan: 上期余额 (the balance before the period: opening,
// payments dated before its first day, the charges of periods closed before
// it), 本期费用 (the fee of the member's rows of output, rounded as the
// ledger rounds it), 本期缴费 (payments dated on its days) and 本期余额.
QHash<QString, QString> memberBillValues(Database& db, const QString& name,
                                         const PeriodTexts& period);

// Lets every member's own bill of this program show them, for the saved
// period and the data folder's qiv.db.
void installMemberBillValues();

}  // namespace qiv::accounts
