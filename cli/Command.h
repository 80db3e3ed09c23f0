#pragma once

#include <QStringList>

namespace qiv::cli {

// One qivctl command. Each command lives in a file of its own and registers
// itself with a static CommandRegistrar.
struct Command {
  const char* name;
  const char* usage;    // arguments after the name, for the usage line
  const char* summary;  // one line for --help
  int (*run)(const QStringList& args);  // args after the command name
};

void registerCommand(const Command& command);

struct CommandRegistrar {
  explicit CommandRegistrar(const Command& command) { registerCommand(command); }
};

// Prints "usage: qivctl NAME USAGE" to standard error; returns exit status 2.
int usageError(const Command& command);

}  // namespace qiv::cli
