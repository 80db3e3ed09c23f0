#include "accounts/MonthSoFar.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <cstring>

#include "accounts/AccountsError.h"
#include "accounts/Ledger.h"
#include "accounts/Members.h"
#include "accounts/Money.h"
#include "accounts/RowidLogSource.h"
#include "billing/Charging.h"
#include "billing/ExactSum.h"
#include "store/Database.h"

namespace qiv::accounts {

namespace {

// A change below the rows counted (a row written, changed or deleted there
// by another program) marks the month so far to be counted anew; once
// marked, the rest of a large delete (a purge) only reads the mark.
const char* const kChangeTriggers =
    "CREATE TRIGGER IF NOT EXISTS monthsofar_insert AFTER INSERT ON proxy"
    " WHEN (SELECT NEW.rowid <= CountedTo AND Changes = Seen FROM monthsofar WHERE ID = 1)"
    " BEGIN UPDATE monthsofar SET Changes = Changes + 1 WHERE ID = 1; END;"
    "CREATE TRIGGER IF NOT EXISTS monthsofar_update AFTER UPDATE ON proxy"
    " WHEN (SELECT min(OLD.rowid, NEW.rowid) <= CountedTo AND Changes = Seen FROM monthsofar"
    " WHERE ID = 1)"
    " BEGIN UPDATE monthsofar SET Changes = Changes + 1 WHERE ID = 1; END;"
    "CREATE TRIGGER IF NOT EXISTS monthsofar_delete AFTER DELETE ON proxy"
    " WHEN (SELECT OLD.rowid <= CountedTo AND Changes = Seen FROM monthsofar WHERE ID = 1)"
    " BEGIN UPDATE monthsofar SET Changes = Changes + 1 WHERE ID = 1; END;";

PeriodTexts texts(const QDateTime& start, const QDateTime& end) {
  PeriodTexts t;
  t[PeriodTexts::StartDate] = start.date().toString(Qt::ISODate);
  t[PeriodTexts::StartTime] = start.time().toString(QStringLiteral("HH:mm:ss"));
  t[PeriodTexts::EndDate] = end.date().toString(Qt::ISODate);
  t[PeriodTexts::EndTime] = end.time().toString(QStringLiteral("HH:mm:ss"));
  return t;
}

// What the charges of a row depend on besides the row: a change of a range,
// a zone or a group means counting again.
QString tablesPrint(Database& db) {
  QCryptographicHash h(QCryptographicHash::Sha256);
  for (const char* sql :
       {"SELECT * FROM IPZone2", "SELECT * FROM TimeZone2", "SELECT * FROM groups ORDER BY ID"}) {
    Statement st = db.prepare(QString::fromLatin1(sql));
    while (st.step()) {
      for (int c = 0; c < st.columnCount(); ++c) {
        const QByteArray v = st.isNull(c)
                                 ? QByteArray("\x01N")
                                 : QByteArray::number(st.type(c)) + ':' + st.text(c).toUtf8();
        h.addData(QByteArray::number(v.size()) + ':' + v);
      }
      h.addData(QByteArrayView("\n"));
    }
    h.addData(QByteArrayView("|"));
  }
  return QString::fromLatin1(h.result().toHex());
}

// The row at a rowid as it is now, to see that it is still the one counted.
QString markOf(Database& db, qint64 rowid) {
  Statement st = db.prepare(QStringLiteral(
      "SELECT quote(logdate) || ',' || quote(logtime) || ',' || quote(clientusername) || ',' ||"
      " quote(DestHostIP) || ',' || quote(Processingtime) || ',' || quote(bytessent) || ',' ||"
      " quote(bytesrecvd) || ',' || quote(Denied) FROM proxy WHERE rowid = ?1"));
  st.bindInt64(1, rowid);
  return st.step() ? st.text(0) : QString();
}

QByteArray feeBytes(const ExactSum& sum) {
  std::vector<double> parts = sum.partials();
  parts.push_back(sum.special());
  QByteArray b(qsizetype(parts.size() * sizeof(double)), Qt::Uninitialized);
  std::memcpy(b.data(), parts.data(), size_t(b.size()));
  return b;
}

ExactSum feeSum(const QByteArray& b) {
  ExactSum sum;
  const size_t n = size_t(b.size()) / sizeof(double);
  for (size_t i = 0; i < n; ++i) {
    double x;
    std::memcpy(&x, b.constData() + i * sizeof(double), sizeof x);
    if (x != 0.0 || i + 1 < n) sum.add(x);
  }
  return sum;
}

}  // namespace

PeriodKeys openPeriod(Database& db, const QDate& today) {
  const QDate first(today.year(), today.month(), 1);
  QDateTime start(first.addDays(-1), QTime(23, 59, 59));
  const QDateTime end(first.addMonths(1), QTime(0, 0, 0));
  for (const Closing& c : Ledger(db).closings()) {
    const QDateTime closedEnd(QDate::fromString(c.period[PeriodTexts::EndDate], Qt::ISODate),
                              QTime::fromString(c.period[PeriodTexts::EndTime], Qt::ISODate));
    // A record at the closed period's end instant is outside it: the open
    // period starts a second before.
    if (closedEnd.isValid() && closedEnd.addSecs(-1) > start) start = closedEnd.addSecs(-1);
  }
  if (start > end) start = end;
  return periodKeys(texts(start, end));
}

MonthUpdate updateMonthSoFar(Database& db, const QDate& today) {
  MonthUpdate result;
  Transaction tx(db);
  // The triggers that tell the month so far of a change below the rows it
  // counted, made at its first run: a file whose accounts are not used
  // pays nothing for them at import (they cost each row written a lookup).
  // Made, they change the schema cookie, so the first run counts anew.
  db.exec(QString::fromLatin1(kChangeTriggers));
  const PeriodKeys period = openPeriod(db, today);
  const QString tables = tablesPrint(db);
  qint64 cookie = 0;
  {
    Statement st = db.prepare(QStringLiteral("PRAGMA schema_version"));
    if (st.step()) cookie = st.int64(0);
  }
  qint64 top = 0;
  {
    Statement st = db.prepare(QStringLiteral("SELECT max(rowid) FROM proxy"));
    if (st.step() && !st.isNull(0)) top = st.int64(0);
  }
  Statement state = db.prepare(
      QStringLiteral("SELECT StartKey, EndKey, CountedTo, Changes, Seen, SchemaCookie, Tables, Mark"
                     " FROM monthsofar WHERE ID = 1"));
  if (!state.step()) throw AccountsError(QStringLiteral("qiv.db 的 monthsofar 表没有状态行"));
  qint64 countedTo = state.int64(2);
  const bool holds = !state.isNull(0) && state.real(0) == period.start &&
                     state.real(1) == period.end && state.int64(3) == state.int64(4) &&
                     !state.isNull(5) && state.int64(5) == cookie && state.text(6) == tables &&
                     countedTo <= top && (countedTo == 0 || state.text(7) == markOf(db, countedTo));
  state.reset();
  if (!holds) {
    db.exec(QStringLiteral("DELETE FROM monthsofarusers"));
    countedTo = 0;
    result.recounted = true;
  }

  Charging run(Tariff::read(db), period);
  RowidLogSource source(db, countedTo, top);
  ScanResult scan;
  source.start(period);
  run.chargeRecords(source, 0, scan);
  result.read = scan.read;

  Statement get = db.prepare(QStringLiteral(
      "SELECT Fee, TotalSent, TotalRecvd, TotalConnect FROM monthsofarusers WHERE Name = ?1"));
  Statement put = db.prepare(QStringLiteral(
      "INSERT OR REPLACE INTO monthsofarusers (Name, GroupName, Fee, TotalSent, TotalRecvd,"
      " TotalConnect) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  for (const UserTotals& u : run.users()) {
    if (u.nullName) continue;
    const QString name = QString::fromStdString(u.name);
    get.bindText(1, name);
    ExactSum fee = u.fee;
    qint64 sent = u.totalSent, recvd = u.totalRecvd, connect = u.totalConnect;
    if (get.step()) {
      fee.merge(feeSum(get.value(0).toByteArray()));
      sent += get.int64(1);
      recvd += get.int64(2);
      connect += get.int64(3);
    }
    get.reset();
    put.bindText(1, name);
    if (u.group) {
      put.bindText(2, *u.group);
    } else {
      put.bindNull(2);
    }
    put.bind(3, feeBytes(fee)).bindInt64(4, sent).bindInt64(5, recvd).bindInt64(6, connect);
    put.run();
    put.reset();
  }
  db.prepare(QStringLiteral(
                 "UPDATE monthsofar SET StartKey = ?1, EndKey = ?2, CountedTo = ?3, Seen = Changes,"
                 " SchemaCookie = ?4, Tables = ?5, Mark = ?6, Updated = ?7 WHERE ID = 1"))
      .bindDouble(1, period.start)
      .bindDouble(2, period.end)
      .bindInt64(3, top)
      .bindInt64(4, cookie)
      .bindText(5, tables)
      .bindText(6, top ? markOf(db, top) : QString())
      .bindText(7, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
      .run();
  tx.commit();
  return result;
}

QHash<QString, qint64> monthCharges(Database& db) {
  QHash<QString, qint64> out;
  Statement st = db.prepare(QStringLiteral("SELECT Name, Fee FROM monthsofarusers"));
  while (st.step()) {
    out[Members::key(st.text(0))] += feeToFen(feeSum(st.value(1).toByteArray()).value());
  }
  return out;
}

}  // namespace qiv::accounts
