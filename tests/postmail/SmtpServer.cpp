/*
 * Runs a Python SMTP server as a child process for the tests and reads back what it stored. The
 * option setters only collect command-line arguments, which start() joins into one command, so a
 * call made while the server runs has no effect on it. Results come back through files in one
 * temporary folder: messages in the maildir and counters in stats.json. messages() has a second
 * Python script turn the maildir into JSON, while messageCount() just counts files. The
 * certificate helpers run openssl and need no server object.
 */
#include "tests/postmail/SmtpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace qiv::test {

namespace {

// Debian's interpreter, where python3-aiosmtpd is installed; another python3
// may come first on PATH.
const QString kPython = QStringLiteral("/usr/bin/python3");

// PYTHONPATH replaces any inherited value, so the scripts import modules from the fixtures folder.
// The second variable keeps Python from writing __pycache__ folders there.
QProcessEnvironment pythonEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(QIV_SMTP_FIXTURES));
  env.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
  return env;
}

// Each element is a pair [name, value]. A list and not a map, because header fields may repeat and
// their order matters.
QList<QPair<QString, QString>> fields(const QJsonArray& a) {
  QList<QPair<QString, QString>> out;
  for (const QJsonValue& v : a) out.append({v[0].toString(), v[1].toString()});
  return out;
}

QString find(const QList<QPair<QString, QString>>& list, const QString& name) {
  for (const auto& [k, v] : list)
    if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
  return {};
}

}  // namespace

QString ReceivedMail::header(const QString& name) const { return find(headers, name); }
QString ReceivedMail::rawHeader(const QString& name) const { return find(rawHeaders, name); }

// header() stops at the first match, so a repeated field shows up only in this count.
int ReceivedMail::headerCount(const QString& name) const {
  int n = 0;
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) ++n;
  return n;
}

QStringList ReceivedMail::envelopeTo() const {
  return header(QStringLiteral("X-RcptTo")).split(QStringLiteral(", "), Qt::SkipEmptyParts);
}

SmtpServer::SmtpServer(QStringList refusedRecipients) : refused_(std::move(refusedRecipients)) {}

SmtpServer::~SmtpServer() { stop(); }

// Listening on port 0 lets the system pick a free port, which is given up again before the return.
// Returns 0 when no port could be opened.
quint16 SmtpServer::freePort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

// Assigns the list where the other options append to theirs: of offerStartTls() and implicitTls(),
// the last call wins.
void SmtpServer::offerStartTls(const QString& certFile, const QString& keyFile) {
  tlsArgs_ = {QStringLiteral("--starttls"), certFile, keyFile};
}

void SmtpServer::implicitTls(const QString& certFile, const QString& keyFile) {
  tlsArgs_ = {QStringLiteral("--implicit-tls"), certFile, keyFile};
}

void SmtpServer::requireLogin(const QString& user, const QString& password) {
  extraArgs_ << QStringLiteral("--auth") << user << password;
}

void SmtpServer::limitConnections(int n) {
  extraArgs_ << QStringLiteral("--max-conn") << QString::number(n);
}

void SmtpServer::refuseStartTls() { extraArgs_ << QStringLiteral("--starttls-454"); }

void SmtpServer::closeInData() { extraArgs_ << QStringLiteral("--close-in-data"); }

void SmtpServer::answerSlowly(double seconds) {
  extraArgs_ << QStringLiteral("--slow") << QString::number(seconds);
}

bool SmtpServer::makeCertificate(const QString& dir, QString* certFile, QString* keyFile,
                                 QString* error) {
  *certFile = dir + QStringLiteral("/cert.pem");
  *keyFile = dir + QStringLiteral("/key.pem");
  QProcess openssl;
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  // The key is written without a passphrase, so that the server can load it unattended. The
  // address stands in subjectAltName as an IP entry, because TLS clients match a numeric host
  // against those entries.
  openssl.start(
      QStringLiteral("openssl"),
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
       "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", *keyFile, "-out", *certFile});
  // waitForFinished() also returns false when openssl cannot be started at all. The output is then
  // empty and the error ends after the colon.
  if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
      openssl.exitCode() != 0) {
    if (error)
      *error = QStringLiteral("openssl req failed: ") + QString::fromLocal8Bit(openssl.readAll());
    return false;
  }
  return true;
}

namespace {

// The first argument names the openssl command in the error text, as in "openssl req failed: ...".
bool runOpenssl(const QStringList& args, QString* error) {
  QProcess openssl;
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start(QStringLiteral("openssl"), args);
  if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
      openssl.exitCode() != 0) {
    if (error)
      *error = QStringLiteral("openssl %1 failed: %2")
                   .arg(args.value(0), QString::fromLocal8Bit(openssl.readAll()));
    return false;
  }
  return true;
}

}  // namespace

bool SmtpServer::makeCaSignedCertificate(const QString& dir, const QString& altName,
                                         QString* caFile, QString* certFile, QString* keyFile,
                                         QString* error) {
  *caFile = dir + QStringLiteral("/ca.pem");
  const QString caKey = dir + QStringLiteral("/ca-key.pem");
  const QStringList ec{"-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes",  "-days", "2"};
  // An existing authority is used again, so certificates made by several calls in the same dir are
  // all signed by one CA. Its key has to stay beside it for that.
  if (!QFile::exists(*caFile) &&
      !runOpenssl(QStringList{"req", "-x509"} + ec +
                      QStringList{"-subj", "/CN=qiv test CA", "-keyout", caKey, "-out", *caFile},
                  error)) {
    return false;
  }
  const QString base =
      dir + '/' + QString(altName).replace(QRegularExpression("[^A-Za-z0-9]"), "_");
  *certFile = base + QStringLiteral(".pem");
  *keyFile = base + QStringLiteral("-key.pem");
  return runOpenssl(
      QStringList{"req", "-x509", "-CA", *caFile, "-CAkey", caKey} + ec +
          QStringList{"-subj", "/CN=" + altName.section(':', 1), "-addext",
                      "subjectAltName=" + altName, "-addext", "basicConstraints=critical,CA:FALSE",
                      "-keyout", *keyFile, "-out", *certFile},
      error);
}

// Returns -1 when the file cannot be read or has no such number, which keeps "unknown" apart from
// a count of 0.
int SmtpServer::stat(const char* name) const {
  QFile f(dir_.filePath(QStringLiteral("stats.json")));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  return QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String(name)).toInt(-1);
}

int SmtpServer::maxOpenConnections() const { return stat("maxOpen"); }
int SmtpServer::connections() const { return stat("connections"); }
int SmtpServer::busyAnswers() const { return stat("busy"); }

QString SmtpServer::fixture(const QString& name) {
  return QStringLiteral(QIV_SMTP_FIXTURES "/") + name;
}

QString SmtpServer::hostArgument() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

QString SmtpServer::maildir() const { return dir_.filePath(QStringLiteral("maildir")); }

bool SmtpServer::start(QString* error) {
  auto fail = [error](const QString& e) {
    if (error) *error = e;
    return false;
  };
  if (!dir_.isValid()) return fail(QStringLiteral("no temporary folder"));
  QString lastError;
  // The port is free when probed; another process could take it before the
  // server binds it, so a failed start is tried again on a new port.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = freePort();
    if (port_ == 0) return fail(QStringLiteral("no free loopback port"));
    QStringList args{QStringLiteral(QIV_SMTP_FIXTURES "/test_smtpd.py"), QStringLiteral("--listen"),
                     hostArgument(), QStringLiteral("--maildir"), maildir()};
    for (const QString& r : refused_) args << QStringLiteral("--refuse") << r;
    args << tlsArgs_ << extraArgs_;
    process_.setProcessEnvironment(pythonEnvironment());
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(kPython, args);
    // A program that cannot be started ends the whole call, as a new port would not help.
    if (!process_.waitForStarted(10000)) return fail(process_.errorString());

    // The loop ends early when the process exits, for example because its port was taken, so a
    // failed attempt need not use up the 15 s.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
      // This is a real connection to the server. With limitConnections(1) it can still hold the
      // one place for a moment after start() has returned.
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, port_);
      if (probe.waitForConnected(200)) {
        probe.disconnectFromHost();
        return true;
      }
      // Serves as the pause between two probes and notices at once when the server exits.
      process_.waitForFinished(100);
    }
    // The output is kept for the final error message. stop() then ends a server that runs but
    // never answered, since a QProcess cannot be started again while it is running.
    lastError = QString::fromLocal8Bit(process_.readAll());
    stop();
  }
  return fail(QStringLiteral("aiosmtpd did not start: ") + lastError);
}

// Asks first and kills after 5 s. Does nothing when no process runs, so the destructor may follow
// an explicit stop().
void SmtpServer::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

QList<ReceivedMail> SmtpServer::messages(QString* error) const {
  QProcess reader;
  reader.setProcessEnvironment(pythonEnvironment());
  reader.start(kPython, {QStringLiteral(QIV_SMTP_FIXTURES "/read_maildir.py"), maildir()});
  // The channels are not merged here: standard output must parse as JSON, and the error text comes
  // from standard error. A failure returns an empty list, just like an empty maildir; only error
  // tells them apart.
  if (!reader.waitForFinished(30000) || reader.exitCode() != 0) {
    if (error) *error = QString::fromLocal8Bit(reader.readAllStandardError());
    return {};
  }
  QList<ReceivedMail> out;
  const QJsonArray all = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
  for (const QJsonValue& v : all) {
    const QJsonObject o = v.toObject();
    out.append({fields(o[QStringLiteral("headers")].toArray()),
                fields(o[QStringLiteral("rawHeaders")].toArray()),
                o[QStringLiteral("body")].toString()});
  }
  return out;
}

// The maildir's tmp folder is left out, as it holds messages still being written. A folder that
// does not exist yet counts as 0.
int SmtpServer::messageCount() const {
  int n = 0;
  for (const char* sub : {"new", "cur"})
    n += int(QDir(maildir() + u'/' + QLatin1String(sub)).entryList(QDir::Files).size());
  return n;
}

// The count is checked before the deadline, so messages already there give true even with a
// timeout of 0.
bool SmtpServer::waitForMessages(int count, int timeoutMs) const {
  const QDeadlineTimer deadline(timeoutMs);
  while (messageCount() < count) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
  return true;
}

// Removes the files under a running server, which lets several tests share one server.
void SmtpServer::clearMessages() const {
  for (const char* sub : {"new", "cur"}) {
    QDir d(maildir() + u'/' + QLatin1String(sub));
    for (const QString& f : d.entryList(QDir::Files)) d.remove(f);
  }
}

}  // namespace qiv::test
