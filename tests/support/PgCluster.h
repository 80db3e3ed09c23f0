#pragma once

#include <QString>
#include <QTemporaryDir>

namespace qiv::test {

// A throw-away PostgreSQL cluster of the test's own: initdb into a temporary
// folder, the server listening on a Unix socket in that folder and on a free
// loopback port, run as the unprivileged user "postgres" when the test runs as
// root, and stopped by its process id. A system cluster is never touched.
//
// Local (socket) connections are trusted; TCP connections on 127.0.0.1 need a
// password (SCRAM), so wrong passwords can be tried.
class PgCluster {
 public:
  PgCluster();
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // initdb and the first start. False (with why()) when the server binaries
  // are missing or the cluster does not come up.
  bool start();
  // Fast shutdown, by the server's process id; waits for it to end.
  void stop();
  // Starts the stopped cluster again on the same port.
  bool restart();
  bool running() const { return pid_ > 0; }
  const QString& why() const { return why_; }

  int port() const { return port_; }
  const QString& binDir() const { return bin_; }
  QString socketDir() const;
  // A connection URI over the socket as the superuser "postgres".
  QString url(const QString& database, const QString& user = QStringLiteral("postgres")) const;
  // A connection URI over TCP on 127.0.0.1 (password required).
  QString tcpUrl(const QString& database, const QString& user) const;

  // Runs statements as the superuser on a database; false with why() on failure.
  bool exec(const QString& database, const QString& sql);
  bool createDatabase(const QString& name);

 private:
  bool launch();
  QTemporaryDir dir_;
  QString bin_;
  QString why_;
  int port_ = 0;
  qint64 pid_ = 0;
  bool asPostgres_ = false;
};

}  // namespace qiv::test
