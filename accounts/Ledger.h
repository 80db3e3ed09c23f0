#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

#include "billing/Period.h"

namespace qiv {
class Database;
}

namespace qiv::accounts {

// A period key (days since 1899-12-30 × 24 + the time of day as a fraction
// of a day) in whole seconds since 1899-12-30, and that instant.
qint64 periodSeconds(double key);
QDateTime periodInstant(double key);

// One closing of a billed period.
struct Closing {
  qint64 id = 0;
  PeriodTexts period;
  double startKey = 0;
  double endKey = 0;
  QString closedAt;
  QString closedBy;
  bool reopened = false;

  // "2026-12-31 23:59:59 — 2027-02-01 00:00:00"
  QString label() const;
  // "2027-01" when the period is a calendar month as qivctl monthly bills it.
  QString month() const;
};

// The ledger of closed periods in qiv.db.
class Ledger {
 public:
  explicit Ledger(Database& db) : db_(db) {}

  // Records every row of output as a line of the period, in one
  // transaction with the closing and its log entry; returns the closing's
  // number. Refused (AccountsError) when a field of the period does not
  // read, when the period is already closed (with the time it was), when it
  // shares a second that a record could be logged at with a closed period,
  // and when output is empty.
  qint64 close(const PeriodTexts& period, const QString& by,
               const QDateTime& now = QDateTime::currentDateTime());
  // Takes a closing back (its lines stay, out of the balances) and records
  // that; refused when there is no such closing or it is reopened already.
  void reopen(qint64 id, const QString& by, const QDateTime& now = QDateTime::currentDateTime());

  // The closings in force, oldest period first; with reopened ones too.
  std::vector<Closing> closings(bool withReopened = false) const;
  // The closing in force that PERIOD names: its number, or a month YYYY-MM.
  Closing find(const QString& period) const;

 private:
  Database& db_;
};

}  // namespace qiv::accounts
