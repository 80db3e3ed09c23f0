/*
 * Fills the address range, time zone and group tables in one transaction, reusing a prepared
 * statement for each table. The values come from loop counters alone, so every run bills with the
 * same configuration.
 */
#pragma once

// The configuration that the benchmark programs bill with, in a qiv.db of
// their own: 49 address ranges of the cheap and free classes and the
// catch-all, four time zones a class, 500 users in 20 groups.
#include <QString>

#include "store/Database.h"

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

}  // namespace bench
