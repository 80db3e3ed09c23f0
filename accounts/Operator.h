#pragma once

#include <QString>

namespace qiv::accounts {

// Who enters a payment or closes a period: the login name of the account
// the program runs under, from the system's user database.
QString currentOperator();

}  // namespace qiv::accounts
