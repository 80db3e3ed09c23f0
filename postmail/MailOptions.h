#pragma once

#include <QString>
#include <QStringList>

namespace qiv {

// What one postmail run was asked to do. The values come straight from the
// command line; parseMailOptions() has already checked them.
struct MailOptions {
  bool help = false;
  bool version = false;  // --version: print "postmail VERSION"
  QString subject;
  QString sender;    // bare address
  QString fullName;  // may be empty
  QString host;      // host name, IPv4 address or [IPv6] address
  int port = 25;
  QStringList recipients;
  QString messageFile;  // empty: the message comes from standard input
};

struct ParsedOptions {
  MailOptions options;
  QString error;  // empty when the command line is usable
};

// Options take their value glued ("-fADDR") or as the next argument ("-f ADDR").
// "<FILE" (or "<" FILE) names the message file; every other argument is a
// recipient. A "-H" whose value is an address while no recipient follows is
// the command line of an absent mail host: the address is the recipient and
// the missing host is the error.
ParsedOptions parseMailOptions(const QStringList& args);

}  // namespace qiv
