#pragma once

#include <functional>
#include <vector>

#include "cli/Command.h"
#include "import/SquidImporter.h"

namespace qiv::cli {

using SquidWarn = std::function<void(const QString&)>;

// The options that say how a Squid log is read.
const std::vector<Option>& squidLogOptions();

// Reads them (and the settings of the section "import"); Ok, or the exit
// status after the message.
ExitStatus readSquidOptions(const Args& args, SquidImportOptions* options, const SquidWarn& warn);

// Every option of the import command, and the command itself, which follows
// the log store setting (import and import-squid are two names for it).
std::vector<Option> importOptions();
ExitStatus runImport(const Args& args);

}  // namespace qiv::cli
