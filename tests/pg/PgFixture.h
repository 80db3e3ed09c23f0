#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#include "tests/support/PgCluster.h"
#include "tests/support/ProcessRun.h"

struct pg_conn;

namespace qiv::test {

// Runs qivctl to its end with the test's environment.
ProcessResult qivctl(const QStringList& args, int timeoutMs = 120000);

// Squid native-format lines: t is Unix seconds (UTC).
QByteArray squidLine(qint64 t, const QString& user, const QString& server, qint64 bytes,
                     qint64 elapsedMs);

// A made-up log of n lines from t0 on: users, servers (a few without an
// address), connections across midnight and across a month's end; the same
// seed gives the same log.
QByteArray randomLog(qint64 t0, int n, quint32 seed);

void writeFile(const QString& path, const QByteArray& bytes);

// One scalar of a query on a database of the cluster, as the superuser.
QString pgScalar(PgCluster& cluster, const QString& database, const QString& sql);

// The log rows of a store as lines of text, in table order, "-" for no bytes.
QStringList sqliteLogRows(const QString& databasePath);
QStringList pgLogRows(PgCluster& cluster, const QString& database);

// A connection of the test's own to a database of the cluster (as the superuser).
class PgSession {
 public:
  PgSession(PgCluster& cluster, const QString& database);
  ~PgSession();
  bool exec(const QString& sql);
  QString scalar(const QString& sql);
  QString error() const;

 private:
  ::pg_conn* c_;
};

}  // namespace qiv::test
