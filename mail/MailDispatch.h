#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "mail/MailSettings.h"
#include "store/Error.h"

namespace qiv {

class Recordset;

// A dispatch that could not go ahead: a message file could not be written,
// a mail setting is unusable or the mail sender is not to be found.
class DispatchError : public Error {
 public:
  explicit DispatchError(const QString& message) : Error(message) {}
};

// One listed user of the report, and what became of the bill.
struct MailRun {
  enum class Result { Pending, Sent, Failed, Skipped };

  QString name;           // the report row's Name
  QString address;        // email of the first emails row with that name; empty: none
  QString text;           // the message (the whole bill, or the member's own)
  QString messageFile;    // the dispatch's private file that holds it
  QString commandLine;    // the full sender command line
  QStringList arguments;  // the command line split, without the program
  Result result = Result::Pending;
  QString reason;  // why it failed or was skipped
  QString reply;   // the sender's last words (the server's answer)
  int attempts = 0;

  bool hasAddress() const { return !address.trimmed().isEmpty(); }
  // "sent", "failed: REASON" or "skipped: no address".
  QString resultText() const;
};

// Everything one dispatch sends: its runs in the report's order and the
// files that hold its messages. The files belong to this dispatch alone:
// unique names, mode 0600, in the state folder; removeFiles() (or the
// MailRunner, as each file's last run ends) deletes them.
struct DispatchPlan {
  MailSettings settings;
  QString subject;   // expanded
  QString program;   // the sender
  QString password;  // for settings.user, handed to each sender through a pipe
  QList<MailRun> runs;
  QStringList files;
  // Notes of the state folder that could not be written while sending (the
  // record of sent bills, the mail log): a dispatch with any did not end well.
  QStringList stateProblems;

  int count(MailRun::Result r) const;
  // The names of the listed users without an address, in the report's order.
  QStringList skipped() const;
  void removeFiles();
  // "sent N, failed M, skipped K", the names of the failed and skipped and
  // the state problems.
  QString summary() const;
};

// Mails the bill text: builds one run per listed user, in the report's
// order, for every user with a row in emails (the first such row's address);
// users without one are kept as skipped. Runs nothing itself (see MailRunner).
class MailDispatch {
 public:
  // databasePath: the file whose emails table gives the addresses.
  explicit MailDispatch(QString databasePath);

  // Reads the settings, finds the sender and writes the message files:
  // the text for everyone, or with BillMode each (or each = true) every
  // member's own bill over the report's rows. With preview = true nothing is
  // written and no sender or password is needed. Fails with DispatchError,
  // DbError or SettingsError before anything is sent.
  DispatchPlan prepare(const QString& text, Recordset& report, std::optional<bool> each = {},
                       bool preview = false);

  // What sending needs besides the runs: the password, the sender program
  // (when a run is to go) and a record of sent bills and a mail log that can
  // be written. Fills plan.password and plan.program; fails with
  // DispatchError. prepare() without preview has done it; a dry run asks
  // for it to end as the real run would.
  static void checkSending(DispatchPlan& plan);

  // One run of text to address with these settings (the test message of the
  // mail settings dialog). Fails with DispatchError.
  static DispatchPlan testPlan(const MailSettings& settings, const QString& address,
                               const QString& text);

  // The first arguments, the same for every user of one dispatch:
  // postmail -S"SUBJECT" -fFROM -F"NAME" [-T..] [-C..] [-U..] [-t..] -H HOST
  static QString commandPrefix(const MailSettings& settings, const QString& subject);
  static QString commandLine(const QString& prefix, const QString& address,
                             const QString& messageFile);
  // An argument quoted (when it needs it, or always) so that
  // splitCommandLine gives it back unchanged.
  static QString quoteArgument(const QString& arg, bool always = false);

  // The sender program: next to the running executable first, then on PATH.
  // Empty when neither has one.
  static QString findPostmail(const QString& executableDir);

 private:
  QString databasePath_;
};

}  // namespace qiv
