#pragma once

#include <functional>
#include <vector>

#include "cli/Command.h"
#include "import/SquidImporter.h"

namespace qiv::cli {

using SquidWarn = std::function<void(const QString&)>;

// The exit statuses of an import. Rejected lines are kept for a retry and
// lose nothing, so a run that only kept some has a status of its own, which
// an unattended job may take as done; 1 means something was not read.
constexpr int kImportDone = 0;
constexpr int kImportFailed = 1;  // a file not read (to its end), a store that failed, ...
constexpr int kImportUsage = 2;
constexpr int kImportDatabase = 4;
constexpr int kImportRejectedKept = 5;

// The options that say how a Squid log is read.
const std::vector<Option>& squidLogOptions();

// Reads them (and the settings of the section "import"); 0, or the exit
// status after the message.
int readSquidOptions(const Args& args, SquidImportOptions* options, const SquidWarn& warn);

// Every option of the import command, and the command itself, which follows
// the log store setting (import and import-squid are two names for it).
std::vector<Option> importOptions();
int runImport(const Args& args);

}  // namespace qiv::cli
