#pragma once

// What the benchmark programs bill with, in a qiv.db of their own: the
// configuration (49 address ranges of the cheap and free classes and the
// catch-all, four time zones a class, 500 users in 20 groups), the rows of
// their logs and a prompter that shows nothing.
#include <sqlite3.h>

#include <QString>
#include <cstdio>

#include "store/Database.h"
#include "store/Prompter.h"

namespace bench {

// The statement must take its six parameters in this order; the reset leaves it ready for the next
// row.
inline void addRange(qiv::Statement& st, const QString& first, const QString& last, int send,
                     int recvd, int time, int type) {
  st.bindText(1, first).bindText(2, last);
  st.bindInt64(3, send).bindInt64(4, recvd).bindInt64(5, time).bindInt64(6, type);
  st.run();
  st.reset();
}

inline void makeTables(qiv::Database& db) {
  qiv::Transaction tx(db);
  qiv::Statement st = db.prepare(
      QStringLiteral("INSERT INTO IPZone (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  for (int i = 0; i < 49; ++i) {
    addRange(st, QStringLiteral("10.%1.0.0").arg(i * 4),
             QStringLiteral("10.%1.255.255").arg(i * 4 + 1), i % 5, i % 7, i % 3, 1 + i % 2);
  }
  addRange(st, QStringLiteral("0.0.0.0"), QStringLiteral("255.255.255.255"), 5, 3, 0, 3);
  const char* zones[][2] = {{"00:00:00", "08:00:00"},
                            {"08:00:00", "12:00:00"},
                            {"12:00:00", "18:00:00"},
                            {"18:00:00", "23:59:59"}};
  qiv::Statement zs =
      db.prepare(QStringLiteral("INSERT INTO timezone (StartupTime, EndTime, TimeFee, Rate, Type) "
                                "VALUES (?1, ?2, ?3, ?4, ?5)"));
  for (int type = 1; type <= 3; ++type) {
    for (int z = 0; z < 4; ++z) {
      zs.bindText(1, QString::fromLatin1(zones[z][0]))
          .bindText(2, QString::fromLatin1(zones[z][1]));
      // The fee rises with the zone and the rate equals the type: z = 2 with type 3 gives fee 3,
      // rate 3.
      zs.bindInt64(3, z + 1).bindInt64(4, type).bindInt64(5, type);
      zs.run();
      zs.reset();
    }
  }
  qiv::Statement gs =
      db.prepare(QStringLiteral("INSERT INTO groups (\"group\", name) VALUES (?1, ?2)"));
  // User 43 joins group3, and each group gets 25 users.
  for (int u = 0; u < 500; ++u) {
    gs.bindText(1, QStringLiteral("group%1").arg(u % 20))
        .bindText(2, QStringLiteral("user%1").arg(u));
    gs.run();
    gs.reset();
  }
  tx.commit();
}

// Counts the messages and shows none; a range miss is asked about once
// (全部忽略).
class QuietPrompter final : public qiv::MessagePrompter {
 public:
  int messages = 0;
  void message(const QString&, const QString&, Icon) override { ++messages; }
  int choose(const QString&, const QString&, Icon, const QStringList&) override {
    ++messages;
    return 1;
  }
};

// Rows of proxy as an import writes them, through one prepared insert: the
// billed columns, then the columns named in `more` (?8 on), which the caller
// binds on handle() between begin() and end().
class LogRows {
 public:
  LogRows(qiv::Database& db, int year, int month, const char* more = "")
      : year_(year), month_(month), st_(db.prepare(insert(more))) {}

  // The day of the month (1 on), the time of day in seconds, the user's
  // number, the address (nullptr: Null) and the milliseconds connected.
  sqlite3_stmt* begin(int day, int secs, int user, const char* address, qint64 ms) {
    std::snprintf(date_, sizeof date_, "%04d-%02d-%02d", year_, month_, day);
    std::snprintf(time_, sizeof time_, "%02d:%02d:%02d", secs / 3600, secs / 60 % 60, secs % 60);
    std::snprintf(user_, sizeof user_, "user%d", user);
    sqlite3_stmt* h = st_.handle();
    sqlite3_bind_text(h, 1, date_, -1, SQLITE_STATIC);
    sqlite3_bind_text(h, 2, time_, -1, SQLITE_STATIC);
    sqlite3_bind_text(h, 3, user_, -1, SQLITE_STATIC);
    if (address) {
      sqlite3_bind_text(h, 4, address, -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(h, 4);
    }
    sqlite3_bind_int64(h, 5, ms);
    return h;
  }
  void end() {
    st_.run();
    st_.reset();
  }

 private:
  static QString insert(const char* more) {
    QString columns = QStringLiteral(
        "logdate, logtime, clientusername, DestHostIP, Processingtime, bytessent, bytesrecvd");
    QString values = QStringLiteral("?1, ?2, ?3, ?4, ?5, ?6, ?7");
    int n = 7;
    for (const QString& c : QString::fromLatin1(more).split(u',', Qt::SkipEmptyParts)) {
      columns += QStringLiteral(", ") + c.trimmed();
      values += QStringLiteral(", ?%1").arg(++n);
    }
    return QStringLiteral("INSERT INTO proxy (%1) VALUES (%2)").arg(columns, values);
  }

  int year_;
  int month_;
  qiv::Statement st_;
  char date_[32] = {};
  char time_[32] = {};
  char user_[32] = {};
};

}  // namespace bench
