/*
 * Runs a private PostgreSQL server for tests and sends it statements through libpq. start finds
 * the binaries, runs initdb, picks a port and calls launch, which starts the server detached and
 * polls until it accepts connections; restart goes through launch again with the same folder and
 * port. pid_ is the shared state: above zero it means running, and stop signals that process and
 * sets it back to zero. Failures in start, launch and exec leave their reason in why_.
 */
#include "tests/support/PgCluster.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUrl>

namespace qiv::test {

namespace {

// The newest installed server, Debian's layout first.
QString findBinDir() {
  QDir lib(QStringLiteral("/usr/lib/postgresql"));
  QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  // Compares as numbers, so 16 comes before 9, which a text sort would reverse. A folder name that
  // is not a number counts as 0 and goes last.
  std::sort(versions.begin(), versions.end(),
            [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
  for (const QString& v : versions) {
    const QString bin = lib.filePath(v + QStringLiteral("/bin"));
    if (QFile::exists(bin + QStringLiteral("/initdb"))) return bin;
  }
  for (const QString& dir : {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")}) {
    if (QFile::exists(dir + QStringLiteral("/initdb")) &&
        QFile::exists(dir + QStringLiteral("/postgres"))) {
      return dir;
    }
  }
  return {};
}

// Binds to port 0, which makes the kernel choose an unused port, and reads the choice back with
// getsockname. The socket is closed again so that the server can bind the port itself. Returns 0
// when a step fails.
int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

bool processGone(qint64 pid) {
  // Signal 0 delivers nothing and only tests whether the process can be signalled.
  if (::kill(pid_t(pid), 0) != 0) return true;
  // A zombie nobody reaps (pid 1 of a container may not) has ended too.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray s = stat.readAll();
  // The command name stands in parentheses and may itself contain ")", so the last one is searched
  // for. The state letter is two characters further on: in "42 (postgres) Z 1" the bracket is at
  // 12 and the Z at 14.
  const int close = s.lastIndexOf(')');
  return close > 0 && close + 2 < s.size() && s[close + 2] == 'Z';
}

}  // namespace

PgCluster::PgCluster() : dir_(QDir::tempPath() + QStringLiteral("/qivpg-XXXXXX")) {}

// The body runs before dir_ is destroyed, so the server has been stopped by the time its folder is
// deleted.
PgCluster::~PgCluster() { stop(); }

QString PgCluster::socketDir() const { return dir_.path(); }

// The socket folder is percent-encoded because it contains slashes, as in %2Ftmp%2Fqivpg-ab. The
// arg overload taking all four values replaces them in one pass; chained calls could take the "%2"
// of an encoded slash for a place marker.
QString PgCluster::url(const QString& database, const QString& user) const {
  return QStringLiteral("postgresql://%1@/%2?host=%3&port=%4")
      .arg(user, database, QString::fromLatin1(QUrl::toPercentEncoding(socketDir())),
           QString::number(port_));
}

QString PgCluster::tcpUrl(const QString& database, const QString& user) const {
  return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(user).arg(port_).arg(database);
}

bool PgCluster::start() {
  if (!dir_.isValid()) {
    why_ = QStringLiteral("no temporary folder");
    return false;
  }
  bin_ = findBinDir();
  if (bin_.isEmpty()) {
    why_ = QStringLiteral("no PostgreSQL server binaries (Debian package postgresql)");
    return false;
  }
  // The server refuses to run as root: the cluster belongs to "postgres".
  asPostgres_ = ::geteuid() == 0;
  // The folder was created by root, so it is handed to postgres before initdb, running as that
  // user, creates "data" in it.
  if (asPostgres_) {
    const passwd* pw = ::getpwnam("postgres");
    if (!pw || ::chown(QFile::encodeName(dir_.path()).constData(), pw->pw_uid, pw->pw_gid) != 0) {
      why_ = QStringLiteral("running as root and no user postgres to run the server as");
      return false;
    }
  }
  QStringList initdb = {bin_ + QStringLiteral("/initdb"),
                        QStringLiteral("-D"),
                        dir_.filePath(QStringLiteral("data")),
                        QStringLiteral("-U"),
                        QStringLiteral("postgres"),
                        QStringLiteral("--auth-local=trust"),
                        QStringLiteral("--auth-host=scram-sha-256"),
                        QStringLiteral("-E"),
                        QStringLiteral("UTF8"),
                        QStringLiteral("--no-locale"),
                        QStringLiteral("--no-sync"),
                        QStringLiteral("--no-instructions")};
  // setpriv switches user and group and then executes the rest; "--" keeps it from reading
  // initdb's options as its own.
  if (asPostgres_) {
    initdb = QStringList{QStringLiteral("--reuid=postgres"), QStringLiteral("--regid=postgres"),
                         QStringLiteral("--init-groups"), QStringLiteral("--")} +
             initdb;
  }
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  // start takes the list by reference, so takeFirst has already removed the program path when the
  // arguments are read.
  p.start(asPostgres_ ? QStringLiteral("setpriv") : initdb.takeFirst(), initdb);
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    why_ = QStringLiteral("initdb failed: ") + QString::fromLocal8Bit(p.readAll());
    return false;
  }
  // Chosen once here and not in launch, so URLs handed out earlier stay valid after a restart.
  port_ = freePort();
  return launch();
}

bool PgCluster::launch() {
  // Turning off fsync, synchronous commit and full page writes gives up crash recovery for speed,
  // which suits data that is thrown away.
  QStringList args = {bin_ + QStringLiteral("/postgres"),
                      QStringLiteral("-D"),
                      dir_.filePath(QStringLiteral("data")),
                      QStringLiteral("-p"),
                      QString::number(port_),
                      QStringLiteral("-k"),
                      socketDir(),
                      QStringLiteral("-c"),
                      QStringLiteral("listen_addresses=127.0.0.1"),
                      QStringLiteral("-c"),
                      QStringLiteral("fsync=off"),
                      QStringLiteral("-c"),
                      QStringLiteral("synchronous_commit=off"),
                      QStringLiteral("-c"),
                      QStringLiteral("full_page_writes=off"),
                      QStringLiteral("-c"),
                      QStringLiteral("max_connections=40")};
  QProcess p;
  if (asPostgres_) {
    args = QStringList{QStringLiteral("--reuid=postgres"), QStringLiteral("--regid=postgres"),
                       QStringLiteral("--init-groups"), QStringLiteral("--")} +
           args;
    p.setProgram(QStringLiteral("setpriv"));
  } else {
    p.setProgram(args.takeFirst());
  }
  p.setArguments(args);
  p.setStandardOutputFile(dir_.filePath(QStringLiteral("server.log")), QIODevice::Append);
  p.setStandardErrorFile(dir_.filePath(QStringLiteral("server.log")), QIODevice::Append);
  // setpriv replaces itself with the server, so in both cases pid_ is the server's own process id,
  // the one stop must signal.
  if (!p.startDetached(&pid_)) {
    why_ = QStringLiteral("the server did not start");
    pid_ = 0;
    return false;
  }
  const QByteArray info = QStringLiteral("host=%1 port=%2 dbname=postgres user=postgres")
                              .arg(socketDir())
                              .arg(port_)
                              .toUtf8();
  // Up to 600 rounds with 50 ms pauses, about 30 seconds plus the pings. A server that has exited
  // ends the loop early.
  for (int i = 0; i < 600; ++i) {
    if (PQping(info.constData()) == PQPING_OK) return true;
    if (processGone(pid_)) break;
    QThread::msleep(50);
  }
  QFile log(dir_.filePath(QStringLiteral("server.log")));
  why_ = QStringLiteral("the server did not come up: ");
  if (log.open(QIODevice::ReadOnly)) why_ += QString::fromLocal8Bit(log.readAll().right(2000));
  // Ends a server that is still starting and clears pid_, so running() is false after a failed
  // launch.
  stop();
  return false;
}

void PgCluster::stop() {
  if (pid_ <= 0) return;
  // SIGINT is the fast shutdown: sessions are ended, nothing is waited for.
  ::kill(pid_t(pid_), SIGINT);
  // Waits up to 12 seconds (600 times 20 ms) before resorting to SIGQUIT, then up to 5 more.
  for (int i = 0; i < 600 && !processGone(pid_); ++i) QThread::msleep(20);
  if (!processGone(pid_)) ::kill(pid_t(pid_), SIGQUIT);
  for (int i = 0; i < 250 && !processGone(pid_); ++i) QThread::msleep(20);
  // Makes a second stop do nothing, so a process id the system may have reused is not signalled.
  pid_ = 0;
}

// A cluster that is already running is left as it is; a real restart needs stop first.
bool PgCluster::restart() { return running() || launch(); }

bool PgCluster::exec(const QString& database, const QString& sql) {
  const QByteArray info =
      QStringLiteral(
          "host=%1 port=%2 user=postgres dbname=%3 options=-cclient_min_messages=warning")
          .arg(socketDir())
          .arg(port_)
          .arg(database)
          .toUtf8();
  PGconn* c = PQconnectdb(info.constData());
  bool ok = PQstatus(c) == CONNECTION_OK;
  if (ok) {
    PGresult* r = PQexec(c, sql.toUtf8().constData());
    const auto st = PQresultStatus(r);
    ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    PQclear(r);
  }
  // The text is copied here because PQfinish frees it. PQfinish is needed after a failed
  // connection too.
  if (!ok) why_ = QString::fromUtf8(PQerrorMessage(c));
  PQfinish(c);
  return ok;
}

bool PgCluster::createDatabase(const QString& name) {
  // CREATE DATABASE needs a connection to an existing database. The quotes keep the name's case.
  return exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
}

}  // namespace qiv::test
