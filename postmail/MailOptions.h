#pragma once

#include <QString>
#include <QStringList>

namespace qiv {

// What one postmail run was asked to do. The values come straight from the
// command line; parseMailOptions() has already checked them.
// How the connection is protected: TLS from the first byte (smtps), STARTTLS
// demanded, STARTTLS when the server offers it, or never.
enum class TlsMode { Implicit, Required, Opportunistic, Off };

struct MailOptions {
  bool help = false;
  bool version = false;  // --version: print "postmail VERSION"
  QString subject;
  QString sender;    // bare address
  QString fullName;  // may be empty
  QString host;      // host name, IPv4 address or [IPv6] address
  int port = 25;
  TlsMode tls = TlsMode::Opportunistic;
  QString caFile;       // a private CA to trust besides the system's
  QString user;         // login name
  int passwordFd = -1;  // --password-fd: the password's descriptor; -1: QIV_MAIL_PASSWORD
  QString stateDir;     // --state-dir: the folder of mail.log; empty: the default
  int timeout = 300;    // seconds for the whole run
  QStringList recipients;
  QString messageFile;  // empty: the message comes from standard input
};

struct ParsedOptions {
  MailOptions options;
  QString error;  // empty when the command line is usable
};

// -H takes "host", "host:port", "smtp://host[:port]" or "smtps://host[:port]"
// (implicit TLS, port 465). -T required|opportunistic|off (required is the
// default for smtps and with -U), -C CAFILE, -U USER, -t SECONDS,
// --password-fd N (the password is the first line read from descriptor N),
// --state-dir DIR (mail.log in DIR); the long ones also as --name=VALUE.
// Options take their value glued ("-fADDR") or as the next argument ("-f ADDR").
// "<FILE" (or "<" FILE) names the message file; every other argument is a
// recipient. A "-H" whose value is an address while no recipient follows is
// the command line of an absent mail host: the address is the recipient and
// the missing host is the error.
ParsedOptions parseMailOptions(const QStringList& args);

}  // namespace qiv
