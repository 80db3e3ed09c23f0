#pragma once

#include <QList>
#include <QVariant>
#include <QVariantMap>

#include "store/Database.h"
#include "tests/support/TestEnv.h"

namespace qiv::test {

// A throw-away data folder with a real qiv.db and helpers to fill its tables.
struct BillingFixture {
  TestEnv env;
  Database db;

  BillingFixture();

  void addRange(const QString& first, const QString& last, int send, int recvd, int time,
                QVariant type);
  void addZone(const QString& start, const QString& end, int timeFee, int rate, QVariant type);
  void addGroup(const QString& group, QVariant name);
  // Values are bound as given: a null QVariant is Null, numbers stay numbers.
  void addLog(const QString& date, const QString& time, QVariant user, QVariant ip, QVariant ms,
              QVariant sent = 0, QVariant recvd = 0);
  // The rows of output in table order, by column name.
  QList<QVariantMap> output();
};

}  // namespace qiv::test
