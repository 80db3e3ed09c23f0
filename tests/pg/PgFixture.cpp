#include "tests/pg/PgFixture.h"

#include <libpq-fe.h>

#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

#include "store/Database.h"

namespace qiv::test {

ProcessResult qivctl(const QStringList& args, int timeoutMs) {
  return runProcess(QStringLiteral(QIVCTL_PATH), args, {}, timeoutMs);
}

QByteArray squidLine(qint64 t, const QString& user, const QString& server, qint64 bytes,
                     qint64 elapsedMs) {
  const QString hier =
      server.isEmpty() ? QStringLiteral("HIER_NONE/-") : QStringLiteral("HIER_DIRECT/") + server;
  return QStringLiteral(
             "%1.%2 %3 10.1.0.5 TCP_MISS/200 %4 GET http://example.com/ %5 %6 "
             "text/html\n")
      .arg(t)
      .arg(int(t % 1000), 3, 10, QChar('0'))
      .arg(elapsedMs, 6)
      .arg(bytes)
      .arg(user, hier)
      .toUtf8();
}

QByteArray randomLog(qint64 t0, int n, quint32 seed) {
  QRandomGenerator rnd(seed);
  // Names as Squid writes them (%-encoded): a trailing blank, an apostrophe,
  // Chinese, one differing only in case, and no user at all.
  const QStringList users = {QStringLiteral("liuyang"),
                             QStringLiteral("admin"),
                             QStringLiteral("wangfang"),
                             QStringLiteral("LiuYang"),
                             QStringLiteral("zhang%20"),
                             QStringLiteral("o'brien"),
                             QStringLiteral("%E5%BC%A0%E4%B8%89"),
                             QStringLiteral("-"),
                             QStringLiteral("chenjie"),
                             QStringLiteral("guest")};
  const QStringList servers = {QStringLiteral("202.38.64.10"), QStringLiteral("166.111.4.100"),
                               QStringLiteral("203.0.113.5"),  QStringLiteral("192.0.2.77"),
                               QStringLiteral("10.9.9.9"),     QString()};
  QByteArray log;
  qint64 t = t0;
  for (int i = 0; i < n; ++i) {
    t += rnd.bounded(0, 40);
    // Now and then a long connection, some of them across midnight.
    const qint64 elapsed = rnd.bounded(10) == 0 ? rnd.bounded(1, 7'200'000) : rnd.bounded(1, 5000);
    log += squidLine(t, users[rnd.bounded(users.size())], servers[rnd.bounded(servers.size())],
                     rnd.bounded(0, 3'000'000), elapsed);
  }
  return log;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

QString pgScalar(PgCluster& cluster, const QString& database, const QString& sql) {
  const QByteArray info = QStringLiteral("host=%1 port=%2 user=postgres dbname=%3")
                              .arg(cluster.socketDir())
                              .arg(cluster.port())
                              .arg(database)
                              .toUtf8();
  PGconn* c = PQconnectdb(info.constData());
  QString out = QStringLiteral("<error>");
  if (PQstatus(c) == CONNECTION_OK) {
    PGresult* r = PQexec(c, sql.toUtf8().constData());
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) {
      out = QString::fromUtf8(PQgetvalue(r, 0, 0));
    } else if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      out = QStringLiteral("<error> ") + QString::fromUtf8(PQresultErrorMessage(r));
    }
    PQclear(r);
  }
  PQfinish(c);
  return out;
}

QStringList sqliteLogRows(const QString& databasePath) {
  QStringList rows;
  Database db = Database::open(databasePath);
  Statement st = db.prepare(QStringLiteral(
      "SELECT logdate, logtime, clientusername, DestHostIP, Processingtime, bytessent, "
      "bytesrecvd, DestHost, ResultCode, HttpStatus, coalesce(Denied, 0) FROM proxy ORDER BY "
      "rowid"));
  while (st.step()) {
    QStringList cols;
    for (int i = 0; i < 11; ++i) cols << (st.isNull(i) ? QStringLiteral("<null>") : st.text(i));
    rows << cols.join('|');
  }
  return rows;
}

QStringList pgLogRows(PgCluster& cluster, const QString& database) {
  QStringList rows;
  const QString sql = QStringLiteral(
      "SELECT logdate, logtime, clientusername, desthostip, processingtime, "
      "coalesce(bytessent::text, '-'), coalesce(bytesrecvd::text, '-'), desthost, resultcode, "
      "httpstatus, denied FROM qiv.proxy ORDER BY id");
  const QByteArray info = QStringLiteral("host=%1 port=%2 user=postgres dbname=%3")
                              .arg(cluster.socketDir())
                              .arg(cluster.port())
                              .arg(database)
                              .toUtf8();
  PGconn* c = PQconnectdb(info.constData());
  PGresult* r = PQexec(c, sql.toUtf8().constData());
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    for (int i = 0; i < PQntuples(r); ++i) {
      QStringList cols;
      for (int k = 0; k < 11; ++k) {
        cols << (PQgetisnull(r, i, k) ? QStringLiteral("<null>")
                                      : QString::fromUtf8(PQgetvalue(r, i, k)));
      }
      rows << cols.join('|');
    }
  } else {
    rows << QStringLiteral("<error> ") + QString::fromUtf8(PQresultErrorMessage(r));
  }
  PQclear(r);
  PQfinish(c);
  return rows;
}

PgSession::PgSession(PgCluster& cluster, const QString& database) {
  const QByteArray info =
      QStringLiteral(
          "host=%1 port=%2 user=postgres dbname=%3 options=-cclient_min_messages=warning")
          .arg(cluster.socketDir())
          .arg(cluster.port())
          .arg(database)
          .toUtf8();
  c_ = PQconnectdb(info.constData());
}

PgSession::~PgSession() { PQfinish(c_); }

bool PgSession::exec(const QString& sql) {
  PGresult* r = PQexec(c_, sql.toUtf8().constData());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  return ok;
}

QString PgSession::scalar(const QString& sql) {
  PGresult* r = PQexec(c_, sql.toUtf8().constData());
  QString out = QStringLiteral("<error> ") + error();
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) {
    out = QString::fromUtf8(PQgetvalue(r, 0, 0));
  }
  PQclear(r);
  return out;
}

QString PgSession::error() const { return QString::fromUtf8(PQerrorMessage(c_)); }

}  // namespace qiv::test
