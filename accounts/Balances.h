#pragma once

#include <QDate>
#include <QHash>
#include <QString>
#include <vector>

namespace qiv {
class Database;
}

namespace qiv::accounts {

// A member's account: balance = opening + payments − closed charges.
struct MemberBalance {
  QString name;
  QString group;
  qint64 opening = 0;
  qint64 paid = 0;
  qint64 charged = 0;
  qint64 balance = 0;
  qint64 limit = 0;
};

// Every member the configuration knows, and every name with an entry in the
// accounts, by name (letter case aside).
std::vector<MemberBalance> balances(Database& db);
// The balances by Members::key, for a window's column.
QHash<QString, qint64> balanceMap(Database& db);

// True once a period was closed or a payment or an opening balance entered:
// the report window then shows the balances.
bool accountsInUse(Database& db);

// One line of a statement of account.
struct StatementLine {
  QDate date;
  QString what;  // 期初余额, 结账 PERIOD, 缴费 METHOD NOTE, 冲正 ...
  qint64 amount = 0;
  qint64 balance = 0;  // after this line
};

// A member's statement: the opening balance, each closed period (dated by
// its end) and each payment, in date order, with the balance after each.
std::vector<StatementLine> statementOf(Database& db, const QString& name);

// A member's figures of one closed period for a bill: the balance before
// it, the period's charges, the payments dated inside it and the balance
// after. Nothing when the period is not closed for the member.
struct PeriodAccount {
  qint64 before = 0;
  qint64 charges = 0;
  qint64 payments = 0;
  qint64 after = 0;
};

}  // namespace qiv::accounts
