/*
 * Fills the input tables of a throw-away billing database and reads the result table back, so that
 * a test can state both sides as plain rows. Each add helper prepares one INSERT, binds its
 * arguments by position and runs it at once, so rows go in in the order of the calls. A billing
 * run then works on the same database, in this process or another, and output() returns what it
 * wrote.
 */
#include "tests/billing/BillingFixture.h"

#include "store/Paths.h"

namespace qiv::test {

// Members are initialised in declaration order, so TestEnv is built before databasePath() is asked
// for. Declaring db above env would open the database before that environment exists.
BillingFixture::BillingFixture() : env(), db(Database::open(paths::databasePath())) {}

void BillingFixture::addRange(const QString& first, const QString& last, int send, int recvd,
                              int time, QVariant type) {
  Statement st = db.prepare(
      QStringLiteral("INSERT INTO IPZone (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  st.bindText(1, first).bindText(2, last).bindInt64(3, send).bindInt64(4, recvd);
  st.bindInt64(5, time).bind(6, type);
  st.run();
}

void BillingFixture::addZone(const QString& start, const QString& end, int timeFee, int rate,
                             QVariant type) {
  Statement st =
      db.prepare(QStringLiteral("INSERT INTO timezone (StartupTime, EndTime, TimeFee, Rate, Type) "
                                "VALUES (?1, ?2, ?3, ?4, ?5)"));
  st.bindText(1, start).bindText(2, end).bindInt64(3, timeFee).bindInt64(4, rate).bind(5, type);
  st.run();
}

void BillingFixture::addGroup(const QString& group, QVariant name) {
  // group is an SQL keyword and has to be quoted to serve as a column name.
  Statement st = db.prepare(QStringLiteral("INSERT INTO groups (\"group\", name) VALUES (?1, ?2)"));
  st.bindText(1, group).bind(2, name);
  st.run();
}

void BillingFixture::addLog(const QString& date, const QString& time, QVariant user, QVariant ip,
                            QVariant ms, QVariant sent, QVariant recvd) {
  Statement st = db.prepare(QStringLiteral(
      "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime, "
      "bytessent, bytesrecvd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  // A null QString is stored as NULL, while an empty one stays text; the tests for unreadable
  // dates and times need the difference.
  st.bind(1, date.isNull() ? QVariant() : QVariant(date));
  st.bind(2, time.isNull() ? QVariant() : QVariant(time));
  st.bind(3, user).bind(4, ip).bind(5, ms).bind(6, sent).bind(7, recvd);
  st.run();
}

QList<QVariantMap> BillingFixture::output() {
  QList<QVariantMap> rows;
  // SQLite promises no order without ORDER BY, and the tests address rows by index.
  Statement st = db.prepare(QStringLiteral("SELECT * FROM output ORDER BY rowid"));
  while (st.step()) {
    QVariantMap m;
    for (int c = 0; c < st.columnCount(); ++c) m.insert(st.columnName(c), st.value(c));
    rows.append(m);
  }
  return rows;
}

}  // namespace qiv::test
