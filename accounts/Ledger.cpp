/*
 * Keeps closed billing periods: closing copies the rows of output into ledger under a new closings
 * row, and reopening only marks that row. Both run in a transaction and add a closinglog entry.
 * Periods are compared in whole seconds, since their keys are floating point. Reads return
 * closings in force unless reopened ones are asked for, and the same reads guard a new closing
 * against overlap.
 */
#include "accounts/Ledger.h"

#include <QDate>
#include <QRegularExpression>
#include <cmath>

#include "accounts/AccountsError.h"
#include "accounts/Money.h"
#include "store/Database.h"

namespace qiv::accounts {

namespace {

const QString kTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");

qint64 seconds(double key) { return periodSeconds(key); }

Closing readClosing(Statement& st) {
  Closing c;
  c.id = st.int64(0);
  // The texts fill columns 1 to 4, so the PeriodTexts order must match the column order in
  // kClosingColumns.
  for (int f = 0; f < PeriodTexts::FieldCount; ++f) c.period[f] = st.text(1 + f);
  c.startKey = st.real(5);
  c.endKey = st.real(6);
  c.closedAt = st.text(7);
  c.closedBy = st.text(8);
  c.reopened = !st.isNull(9);
  return c;
}

const char* const kClosingColumns =
    "SELECT ID, StartDate, StartTime, EndDate, EndTime, StartKey, EndKey, ClosedAt, ClosedBy,"
    " ReopenedAt FROM closings";

}  // namespace

qint64 periodSeconds(double key) {
  // The keys come from texts in whole seconds.
  const double date = std::floor(key / 24.0);
  // The remainder is a fraction of a day, not hours: key 48.5 is day 2 at noon, 2 × 86400 + 43200
  // = 216000. Rounding is needed because most times of day have no exact binary fraction, and
  // truncating could lose a second.
  return qint64(date) * 86400 + std::llround((key - date * 24.0) * 86400.0);
}

QDateTime periodInstant(double key) {
  const qint64 s = periodSeconds(key);
  // Division rounds down for negative values too, which keeps the time of day from 0 to 86399: -1
  // gives day -1 and 86399, that is 23:59:59 of 1899-12-29.
  const qint64 days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  return QDateTime(QDate(1899, 12, 30).addDays(days), QTime(0, 0).addSecs(int(s - days * 86400)));
}

QString Closing::label() const {
  return QStringLiteral("%1 %2 — %3 %4")
      .arg(period[PeriodTexts::StartDate], period[PeriodTexts::StartTime],
           period[PeriodTexts::EndDate], period[PeriodTexts::EndTime]);
}

QString Closing::month() const {
  // qivctl monthly bills from the last second of the month before to the
  // first instant of the month after.
  const QDate start = QDate::fromString(period[PeriodTexts::StartDate], Qt::ISODate);
  const QDate end = QDate::fromString(period[PeriodTexts::EndDate], Qt::ISODate);
  if (!start.isValid() || !end.isValid()) return {};
  // For 2026-12-31 23:59:59 to 2027-02-01 00:00:00, first is 2027-01-01, the end is one month
  // later and the result is "2027-01". The times are compared as text, so another spelling of
  // midnight gives no month.
  const QDate first = start.addDays(1);
  if (first.day() != 1 || period[PeriodTexts::StartTime] != QLatin1String("23:59:59") ||
      end != first.addMonths(1) || period[PeriodTexts::EndTime] != QLatin1String("00:00:00")) {
    return {};
  }
  return first.toString(QStringLiteral("yyyy-MM"));
}

qint64 Ledger::close(const PeriodTexts& period, const QString& by, const QDateTime& now) {
  SilentPrompter quiet;
  for (int f = 0; f < PeriodTexts::FieldCount; ++f) {
    if (!checkPeriodField(f, period[f], quiet)) {
      throw AccountsError(
          QStringLiteral("无法结账: %1 (“%2”)").arg(periodFieldMessage(f), period[f]));
    }
  }
  const PeriodKeys keys = periodKeys(period);
  // Begun before the checks, so that they and the inserts belong to one transaction; a throw on
  // the way leaves before the commit.
  Transaction tx(db_);
  for (const Closing& c : closings()) {
    const QString when = c.closedAt;
    // Tested before the overlap, which would also catch an equal period of two seconds or more,
    // but with a less exact message.
    if (seconds(c.startKey) == seconds(keys.start) && seconds(c.endKey) == seconds(keys.end)) {
      throw AccountsError(
          QStringLiteral("期间 %1 已于 %2 结账 (第%3号)").arg(c.label(), when).arg(c.id));
    }
    // Records are logged in whole seconds and a period holds those strictly
    // inside it: two periods share a record only when two seconds apart.
    if (std::min(seconds(c.endKey), seconds(keys.end)) -
            std::max(seconds(c.startKey), seconds(keys.start)) >=
        2) {
      // January ending 2027-02-01 00:00:00 and February starting 2027-01-31 23:59:59 are one
      // second apart and pass. A start at 23:59:58 makes it two: both would hold a record of
      // 23:59:59.
      throw AccountsError(QStringLiteral("无法结账: 与 %2 结账的期间 %1 (第%3号) 重叠")
                              .arg(c.label(), when)
                              .arg(c.id));
    }
  }
  {
    Statement any = db_.prepare(QStringLiteral("SELECT 1 FROM output LIMIT 1"));
    if (!any.step()) throw AccountsError(QStringLiteral("无法结账: 没有计费结果 (output 为空)"));
  }
  const QString at = now.toString(kTime);
  Statement ins = db_.prepare(QStringLiteral(
      "INSERT INTO closings (StartDate, StartTime, EndDate, EndTime, StartKey, EndKey,"
      " ClosedAt, ClosedBy) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  for (int f = 0; f < PeriodTexts::FieldCount; ++f) ins.bindText(1 + f, period[f]);
  ins.bindDouble(5, keys.start).bindDouble(6, keys.end).bindText(7, at).bindText(8, by);
  ins.run();
  // Must be read before the closinglog insert, which would replace the last inserted ID.
  const qint64 id = db_.lastInsertId();
  db_
      .prepare(QStringLiteral(
          "INSERT INTO closinglog (ClosingID, Action, At, By) VALUES (?1, 'close', ?2, ?3)"))
      .bindInt64(1, id)
      .bindText(2, at)
      .bindText(3, by)
      .run();
  // A null name becomes an empty one, so the row's fee is still recorded.
  Statement rows = db_.prepare(QStringLiteral(
      "SELECT coalesce(Name, ''), GroupName, TotalFee, TotalSent, TotalRecvd, TotalConnect"
      " FROM output ORDER BY No"));
  Statement line = db_.prepare(QStringLiteral(
      "INSERT INTO ledger (ClosingID, Name, GroupName, FeeFen, TotalFee, TotalSent, TotalRecvd,"
      " TotalConnect) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  while (rows.step()) {
    const double fee = rows.isNull(2) ? 0.0 : rows.real(2);
    line.bindInt64(1, id).bindText(2, rows.text(0)).bind(3, rows.value(1));
    // Both forms are kept: the rounded fen that balances add up and the fee as billed. feeToFen
    // throws for a fee it cannot hold, which stops the whole closing.
    line.bindInt64(4, feeToFen(fee)).bindDouble(5, fee);
    // Result columns 3 to 5 go to parameters 6 to 8.
    for (int c = 3; c < 6; ++c) line.bind(c + 3, rows.value(c));
    line.run();
    line.reset();
  }
  tx.commit();
  return id;
}

void Ledger::reopen(qint64 id, const QString& by, const QDateTime& now) {
  Transaction tx(db_);
  Statement st =
      db_.prepare(QString::fromLatin1(kClosingColumns) + QStringLiteral(" WHERE ID = ?1"));
  st.bindInt64(1, id);
  if (!st.step()) throw AccountsError(QStringLiteral("没有第%1号结账").arg(id));
  const Closing c = readClosing(st);
  if (c.reopened) {
    throw AccountsError(QStringLiteral("第%1号结账 (%2) 已经撤销").arg(id).arg(c.label()));
  }
  const QString at = now.toString(kTime);
  // The ledger lines stay. Queries on ReopenedAt drop them from the balances, and the same period
  // can then be closed again, under a new number.
  db_.prepare(QStringLiteral("UPDATE closings SET ReopenedAt = ?2, ReopenedBy = ?3 WHERE ID = ?1"))
      .bindInt64(1, id)
      .bindText(2, at)
      .bindText(3, by)
      .run();
  db_
      .prepare(QStringLiteral(
          "INSERT INTO closinglog (ClosingID, Action, At, By) VALUES (?1, 'reopen', ?2, ?3)"))
      .bindInt64(1, id)
      .bindText(2, at)
      .bindText(3, by)
      .run();
  tx.commit();
}

std::vector<Closing> Ledger::closings(bool withReopened) const {
  std::vector<Closing> out;
  Statement st =
      db_.prepare(QString::fromLatin1(kClosingColumns) +
                  (withReopened ? QString() : QStringLiteral(" WHERE ReopenedAt IS NULL")) +
                  QStringLiteral(" ORDER BY StartKey, ID"));
  while (st.step()) out.push_back(readClosing(st));
  return out;
}

Closing Ledger::find(const QString& period) const {
  bool number = false;
  const qint64 id = period.toLongLong(&number);
  for (const Closing& c : closings()) {
    // Text that reads as an integer is taken only as a closing number: "7" is closing 7, while
    // "2027-01" does not convert and is matched as a month.
    if (number ? c.id == id : c.month() == period) return c;
  }
  throw AccountsError(QStringLiteral("没有已结账的期间 “%1”").arg(period));
}

}  // namespace qiv::accounts
