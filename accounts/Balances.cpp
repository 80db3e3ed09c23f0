/*
 * Works out member accounts in fen from the database on each call, keeping nothing between calls.
 * The full list starts from the names Members knows, adds names found only in memberaccounts,
 * ledger or payments, then computes and sorts the balances. A single member's statement reads that
 * member's closings and payments instead and runs the balance through them by date. Both leave
 * reopened closings out of the charges, so the two views count the same periods.
 */
#include "accounts/Balances.h"

#include <algorithm>

#include "accounts/Members.h"
#include "accounts/Money.h"
#include "store/Database.h"

namespace qiv::accounts {

std::vector<MemberBalance> balances(Database& db) {
  const Members members(db);
  std::vector<MemberBalance> out;
  std::vector<QString> keys;
  QHash<QString, size_t> at;
  // Finds or makes the entry of a name. The hash holds positions, not pointers, because out can
  // grow past its reserve and move its elements; for the same reason a returned reference is good
  // only until the next call.
  auto entry = [&](const QString& name) -> MemberBalance& {
    QString k = Members::key(name);
    const auto it = at.constFind(k);
    if (it != at.cend()) return out[*it];
    MemberBalance b;
    b.name = members.spelling(name);
    b.group = members.groupOf(name).value_or(QString());
    b.opening = members.opening(name);
    b.limit = members.limit(name);
    at.insert(k, out.size());
    keys.push_back(std::move(k));
    out.push_back(std::move(b));
    return out.back();
  };
  const QList<QString> known = members.keys();
  out.reserve(size_t(known.size()));
  for (const QString& k : known) entry(members.spelling(k));
  {
    // Brings in names that have an account row but stand in neither groups nor emails. The opening
    // itself was already read by Members.
    Statement st = db.prepare(QStringLiteral("SELECT Name, OpeningFen FROM memberaccounts"));
    while (st.step()) entry(st.text(0));
  }
  {
    // Grouped without regard to letter case, as the column is declared; said
    // as "not reopened" so that the sums come from the covering index in
    // name order, without a sort.
    Statement st = db.prepare(
        QStringLiteral("SELECT Name, sum(FeeFen) FROM ledger WHERE ClosingID NOT IN"
                       " (SELECT ID FROM closings WHERE ReopenedAt IS NOT NULL) GROUP BY Name"));
    while (st.step()) entry(st.text(0)).charged += st.int64(1);
  }
  {
    // Adding rather than assigning keeps the total right should two grouped names give the same
    // key.
    Statement st =
        db.prepare(QStringLiteral("SELECT Name, sum(AmountFen) FROM payments GROUP BY Name"));
    while (st.step()) entry(st.text(0)).paid += st.int64(1);
  }
  // An opening of 1000, 5000 paid and 4250 charged give 1750; below zero the member owes money.
  for (MemberBalance& b : out) b.balance = b.opening + b.paid - b.charged;
  // Positions are sorted instead of entries, so keys and out stay matched by index until the
  // entries are moved out.
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<MemberBalance> sorted;
  sorted.reserve(out.size());
  for (size_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

QHash<QString, qint64> balanceMap(Database& db) {
  QHash<QString, qint64> out;
  for (const MemberBalance& b : balances(db)) out.insert(Members::key(b.name), b.balance);
  return out;
}

bool accountsInUse(Database& db) {
  // A closing counts even when it was reopened, while a member row that only sets a limit does
  // not.
  Statement st = db.prepare(
      QStringLiteral("SELECT EXISTS (SELECT 1 FROM closings) OR EXISTS (SELECT 1 FROM payments)"
                     " OR EXISTS (SELECT 1 FROM memberaccounts WHERE OpeningFen <> 0)"));
  return st.step() && st.int64(0) != 0;
}

std::vector<StatementLine> statementOf(Database& db, const QString& name) {
  const Members members(db);
  std::vector<StatementLine> lines;
  struct Entry {
    QDate date;
    int order;  // charges before the payments of the same day
    qint64 seq;
    QString what;
    qint64 amount;
  };
  std::vector<Entry> entries;
  {
    // Grouped by closing, so a member with several ledger lines in one period gets one statement
    // line.
    Statement st = db.prepare(
        QStringLiteral("SELECT c.EndDate, c.ID, c.StartDate, c.StartTime, c.EndTime, sum(l.FeeFen)"
                       " FROM ledger l JOIN closings c ON c.ID = l.ClosingID"
                       " WHERE c.ReopenedAt IS NULL AND l.Name = ?1 GROUP BY c.ID"));
    st.bindText(1, name);
    while (st.step()) {
      entries.push_back(
          {QDate::fromString(st.text(0), Qt::ISODate), 0, st.int64(1),
           QStringLiteral("结账 %1 %2 — %3 %4").arg(st.text(2), st.text(3), st.text(0), st.text(4)),
           -st.int64(5)});
    }
  }
  {
    Statement st = db.prepare(QStringLiteral(
        "SELECT PayDate, ID, Correction, Method, Note, AmountFen FROM payments WHERE Name = ?1"));
    st.bindText(1, name);
    while (st.step()) {
      QString what = st.int64(2) ? QStringLiteral("冲正") : QStringLiteral("缴费");
      for (int c : {3, 4}) {
        if (!st.text(c).isEmpty()) what += QLatin1Char(' ') + st.text(c);
      }
      entries.push_back(
          {QDate::fromString(st.text(0), Qt::ISODate), 1, st.int64(1), what, st.int64(5)});
    }
  }
  // The ID comes last, to give several payments of one day a fixed order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.date, a.order, a.seq) < std::tie(b.date, b.order, b.seq);
  });
  qint64 balance = members.opening(name);
  lines.push_back({QDate(), QStringLiteral("期初余额"), balance, balance});
  for (const Entry& e : entries) {
    // Charges are stored negated, so adding is enough: an opening of 2000, a charge of 1250 and a
    // payment of 500 show 2000, 750 and 1250.
    balance += e.amount;
    lines.push_back({e.date, e.what, e.amount, balance});
  }
  return lines;
}

}  // namespace qiv::accounts
