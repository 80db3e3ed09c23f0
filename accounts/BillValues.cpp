/*
 * Computes the four account figures of one member's bill for a period and hooks that computation
 * into the bill code. The balance before the period comes from the opening, earlier payments and
 * earlier closings; the period's own charges come from output, which must therefore hold the
 * billing run of that same period.
 */
#include "accounts/BillValues.h"

#include "accounts/Ledger.h"
#include "accounts/Members.h"
#include "accounts/Money.h"
#include "mail/MemberBill.h"
#include "store/Database.h"
#include "store/Paths.h"

namespace qiv::accounts {

QHash<QString, QString> memberBillValues(Database& db, const QString& name,
                                         const PeriodTexts& period) {
  SilentPrompter quiet;
  for (int f = 0; f < PeriodTexts::FieldCount; ++f) {
    // A field that does not read gives an empty map, with no figures at all.
    if (!checkPeriodField(f, period[f], quiet)) return {};
  }
  const PeriodKeys keys = periodKeys(period);
  // The days a record of the period can fall on.
  const QString first = periodInstant(keys.start).addSecs(1).date().toString(Qt::ISODate);
  // The bounds are exclusive: 2026-12-31 23:59:59 to 2027-02-01 00:00:00 gives the days 2027-01-01
  // to 2027-01-31. The ISO form lets SQL compare dates as text.
  const QString last = periodInstant(keys.end).addSecs(-1).date().toString(Qt::ISODate);
  const qint64 start = periodSeconds(keys.start);

  const Members members(db);
  qint64 before = members.opening(name);
  qint64 paid = 0;
  {
    Statement st = db.prepare(
        QStringLiteral("SELECT coalesce(sum(CASE WHEN PayDate < ?2 THEN AmountFen END), 0),"
                       " coalesce(sum(CASE WHEN PayDate BETWEEN ?2 AND ?3 THEN AmountFen END), 0)"
                       " FROM payments WHERE Name = ?1"));
    st.bindText(1, name).bindText(2, first).bindText(3, last);
    if (st.step()) {
      before += st.int64(0);
      paid = st.int64(1);
    }
  }
  for (const Closing& c : Ledger(db).closings()) {
    // Closed before the period: it ended by the period's first second.
    if (periodSeconds(c.endKey) > start + 1) continue;
    // A closing of the billed period itself was skipped above, so its charges are not taken twice,
    // here and from output.
    Statement st = db.prepare(QStringLiteral(
        "SELECT coalesce(sum(FeeFen), 0) FROM ledger WHERE ClosingID = ?1 AND Name = ?2"));
    st.bindInt64(1, c.id).bindText(2, name);
    if (st.step()) before -= st.int64(0);
  }
  qint64 charges = 0;
  {
    // Each row is rounded before adding, as Ledger::close does, so the sum matches the ledger to
    // the fen.
    Statement st = db.prepare(QStringLiteral("SELECT TotalFee FROM output WHERE Name = ?1"));
    st.bindText(1, name);
    while (st.step()) charges += feeToFen(st.isNull(0) ? 0.0 : st.real(0));
  }
  return {{QStringLiteral("上期余额"), amountText(before)},
          {QStringLiteral("本期费用"), amountText(charges)},
          {QStringLiteral("本期缴费"), amountText(paid)},
          {QStringLiteral("本期余额"), amountText(before + paid - charges)}};
}

void installMemberBillValues() {
  setMemberValues([](const QString& name) {
    // Opened anew for each member asked for, so the values follow the saved period and accounts of
    // that moment.
    Database db = Database::open(paths::databasePath(), Database::Mode::ReadOnly);
    return memberBillValues(db, name, loadPeriod());
  });
}

}  // namespace qiv::accounts
