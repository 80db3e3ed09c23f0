#pragma once

#include <QDate>
#include <QString>

namespace qiv {
class Database;
}

namespace qiv::accounts {

class Members;

// One entry of the payments: a negative amount is a correction and is
// marked as one.
struct Payment {
  QString name;
  QDate date;
  qint64 fen = 0;
  QString method;
  QString note;
  QString enteredBy;
};

// The checks every payment passes, wherever it is entered: what is wrong
// with it, naming the value, or nothing.
QString paymentProblem(const Members& members, const Payment& p, const QDate& today);

// Adds a checked payment (the name spelled as the configuration does);
// returns its number. Throws AccountsError with paymentProblem's message.
qint64 addPayment(Database& db, Payment p, const QDate& today = QDate::currentDate());

// Reads a bank's or cashier's CSV export: a header line naming the columns
// (member/会员/用户, date/日期, amount/金额, and optionally method/方式,
// note/备注, in any order), then one payment a line. UTF-8 with or without
// a byte order mark, or GB18030. The whole file is one transaction: a line
// that does not read stops it with "FILE:LINE: message" and nothing written.
// Returns the number of payments added.
int importPayments(Database& db, const QString& path, const QString& enteredBy,
                   const QDate& today = QDate::currentDate());

}  // namespace qiv::accounts
