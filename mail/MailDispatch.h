#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "store/Error.h"

namespace qiv {

class Launcher;
class Recordset;

// A dispatch that could not go ahead: the message file could not be written,
// the mail host setting is unusable or the mail sender is not to be found.
class DispatchError : public Error {
 public:
  explicit DispatchError(const QString& message) : Error(message) {}
};

// One user of the report that has a row in emails.
struct MailRun {
  QString name;           // the report row's Name
  QString address;        // email of the first emails row with that name
  QString commandLine;    // the full sender command line
  QStringList arguments;  // the command line split, without the program
  QString program;        // the sender found for it (empty when not started)
  bool started = false;
  QString problem;  // why it was not started
};

// Mails the bill text: writes it to temp.txt in the working folder and starts
// the sender once per listed user with an address, in the report's order,
// without waiting.
class MailDispatch {
 public:
  // The sender of every bill, fixed for the system.
  static QString senderAddress();
  static QString senderName();
  static QString messageFileName() { return QStringLiteral("temp.txt"); }

  // databasePath: the file whose emails table gives the addresses.
  MailDispatch(Launcher& launcher, QString databasePath, QString workingDirectory);

  // Fails with DispatchError or DbError before any run has started; a user
  // without an emails row is skipped without a trace in the result.
  QList<MailRun> send(const QString& text, Recordset& report);

  // "postmail -S"Fee Form" -f... -F"..." -H HOST": the part that is the same for
  // every user of one dispatch.
  static QString commandPrefix(const QString& mailHost);
  static QString commandLine(const QString& prefix, const QString& address);

  // The sender program: next to the running executable first, then on PATH.
  // Empty when neither has one.
  static QString findPostmail(const QString& executableDir);

 private:
  void writeMessageFile(const QString& text) const;

  Launcher& launcher_;
  QString databasePath_;
  QString workDir_;
};

}  // namespace qiv
