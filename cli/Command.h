#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/ExitStatus.h"

namespace qiv::cli {

// One option of a command, always a long one: "--sort TEXT", also "--sort=TEXT".
struct Option {
  const char* name;       // without the dashes
  const char* valueName;  // "" for a flag that takes no value
  const char* help;       // one line for the command's --help
};

class Args;

// One qivctl command. Each command lives in a file of its own and registers
// itself with a static CommandRegistrar. Adding an option is one line in
// .options and a read of args.value("name") or args.isSet("name"):
//
//   const Command kReport{
//       .name = "report",
//       .arguments = "",
//       .summary = "print the bill text over output",
//       .options = {{"sort", "TEXT", "order of the rows, as in the report window"}},
//       .run = runReport};
//
// The usage line is made from the options and .arguments.
struct Command {
  const char* name = "";
  const char* arguments = "";  // the positional arguments, for the usage line ("FILE...")
  const char* summary = "";    // one line for qivctl --help
  std::vector<Option> options = {};
  ExitStatus (*run)(const Args& args) = nullptr;
  // Options are recognised only before the first positional argument, so that
  // later arguments (setting values, say) may start with "-".
  bool optionsBeforeArguments = false;
  // False for a command that never opens the database (the settings are a
  // file of their own): it then works on a damaged or missing qiv.db.
  bool usesDatabase = true;
};

void registerCommand(const Command& command);

struct CommandRegistrar {
  explicit CommandRegistrar(const Command& command) { registerCommand(command); }
};

// Runs another command in this process with these arguments, parsed as on
// the command line (a usage error prints its usage and gives Usage), so that
// a command made of others follows them as they change.
ExitStatus runCommand(const char* name, const QStringList& args);

// "[--sort TEXT] [--utc] FILE...": the options and arguments of a command.
QString usageText(const Command& command);

// Prints "usage: qivctl NAME USAGE" to standard error; returns Usage.
ExitStatus usageError(const Command& command);
// The same after "qivctl NAME: MESSAGE".
ExitStatus usageError(const Command& command, const QString& message);

// The parsed command line of one command.
class Args {
 public:
  Args(const Command& command, const QCommandLineParser& parser)
      : command_(command), parser_(parser), positional_(parser.positionalArguments()) {}

  // Asking for an option the command does not declare is a fault of the
  // code (a misspelt name would read as an option never given), so it
  // throws std::logic_error naming it. A reader shared by commands with
  // other options (parseReportOptions) asks declares() first.
  bool isSet(const char* option) const { return parser_.isSet(QLatin1String(declared(option))); }
  // The last value given (an option given twice keeps the later one).
  QString value(const char* option) const { return parser_.value(QLatin1String(declared(option))); }
  QStringList values(const char* option) const {
    return parser_.values(QLatin1String(declared(option)));
  }
  bool declares(const char* option) const {
    if (qstrcmp(option, "help") == 0) return true;
    for (const Option& o : command_.options) {
      if (qstrcmp(o.name, option) == 0) return true;
    }
    return false;
  }

  // The positional arguments, after the options are taken out.
  const QStringList& positional() const { return positional_; }
  qsizetype size() const { return positional_.size(); }
  bool isEmpty() const { return positional_.isEmpty(); }
  const QString& operator[](qsizetype i) const { return positional_[i]; }
  QString at(qsizetype i, const QString& fallback = {}) const {
    return positional_.value(i, fallback);
  }

  const Command& command() const { return command_; }
  ExitStatus usageError() const { return cli::usageError(command_); }
  ExitStatus usageError(const QString& message) const { return cli::usageError(command_, message); }

 private:
  const char* declared(const char* option) const {
    if (!declares(option)) {
      throw std::logic_error(std::string("qivctl ") + command_.name + " asks for --" + option +
                             ", which it does not declare");
    }
    return option;
  }

  const Command& command_;
  const QCommandLineParser& parser_;
  QStringList positional_;
};

}  // namespace qiv::cli
