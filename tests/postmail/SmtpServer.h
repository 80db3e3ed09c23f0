#pragma once

// A real SMTP server for tests: Debian's aiosmtpd on a free loopback port,
// storing every message it accepts in a temporary maildir
// (fixtures/test_smtpd.py), with the behaviours of real servers on request:
// STARTTLS or implicit TLS, a required login, a limit of connections,
// a refused STARTTLS, a dropped DATA, a slow answer. Reusable by any
// test that sends mail: link the library qiv_smtpserver, start a server,
// hand hostArgument() to postmail as its -H value, then read messages().
// Messages are parsed by Python's email package, so headers come back
// RFC 2047 decoded and the body base64 decoded.

#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace qiv::test {

struct ReceivedMail {
  QList<QPair<QString, QString>> headers;     // decoded, in the order sent
  QList<QPair<QString, QString>> rawHeaders;  // as sent
  QString body;                               // decoded text

  // The first field of that name (any letter case); null when absent.
  QString header(const QString& name) const;
  QString rawHeader(const QString& name) const;
  int headerCount(const QString& name) const;
  // The envelope as the server saw it (the Mailbox handler records it).
  QString envelopeFrom() const { return header(QStringLiteral("X-MailFrom")); }
  QStringList envelopeTo() const;
};

class SmtpServer {
 public:
  // Recipients listed here are refused with 550 at RCPT TO.
  explicit SmtpServer(QStringList refusedRecipients = {});
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  // Makes the server offer STARTTLS (and require it) with this certificate;
  // call before start(). fixture() names the test certificate files.
  void offerStartTls(const QString& certFile, const QString& keyFile);
  static QString fixture(const QString& name);
  // Speaks TLS from the first byte (smtps); call before start().
  void implicitTls(const QString& certFile, const QString& keyFile);
  // Requires AUTH LOGIN or PLAIN with this user and password (over TLS).
  void requireLogin(const QString& user, const QString& password);
  // Answers 421 to every connection beyond n open at one time.
  void limitConnections(int n);
  // Offers STARTTLS and answers 454 when it is asked for.
  void refuseStartTls();
  // Closes the connection right after its 354 answer to DATA.
  void closeInData();
  // Waits this long before answering the end of DATA.
  void answerSlowly(double seconds);

  // A self-signed certificate for 127.0.0.1 and localhost, made with
  // `openssl req` in dir: the paths of the certificate and the key.
  static bool makeCertificate(const QString& dir, QString* certFile, QString* keyFile,
                              QString* error = nullptr);
  // A certificate authority of the test's own (made in dir on the first
  // call, *caFile) and a certificate that it signed for one subject
  // alternative name ("IP:127.0.0.1", "DNS:mail.example.org").
  static bool makeCaSignedCertificate(const QString& dir, const QString& altName, QString* caFile,
                                      QString* certFile, QString* keyFile,
                                      QString* error = nullptr);

  // The most connections open at one time so far, all connections, and the
  // 421 answers given for too many.
  int maxOpenConnections() const;
  int connections() const;
  int busyAnswers() const;

  // Starts the server and returns once its port takes connections.
  bool start(QString* error = nullptr);
  void stop();

  quint16 port() const { return port_; }
  QString hostArgument() const;  // "127.0.0.1:PORT"
  QString maildir() const;

  // The messages received so far, oldest first.
  QList<ReceivedMail> messages(QString* error = nullptr) const;
  int messageCount() const;
  // Waits until at least count messages are in (for senders started detached).
  bool waitForMessages(int count, int timeoutMs = 15000) const;
  void clearMessages() const;

  // A loopback port on which nothing listens.
  static quint16 freePort();

 private:
  QStringList refused_;
  QStringList tlsArgs_;
  QStringList extraArgs_;
  int stat(const char* name) const;
  QTemporaryDir dir_;
  QProcess process_;
  quint16 port_ = 0;
};

}  // namespace qiv::test
