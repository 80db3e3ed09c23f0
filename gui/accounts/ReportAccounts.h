#pragma once

#include <QString>

class QWidget;

namespace qiv {
class DataSource;
}

namespace qiv::accounts {

// The report window's record source: the rows of output with each member's
// 余额 beside the fee once the accounts are in use, else output itself.
// The database file: empty for the data folder's.
QString reportRecordSource(const QString& databasePath);

// Adds the 结账 button to the report window: after a question it closes the
// period of the shown result into the ledger and shows the balances anew.
void attachClosing(QWidget* window, DataSource* data);

}  // namespace qiv::accounts
