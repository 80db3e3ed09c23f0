#pragma once

#include <functional>
#include <vector>

#include "cli/Command.h"
#include "import/SquidImporter.h"

namespace qiv::cli {

using SquidWarn = std::function<void(const QString&)>;

// The options that say how a Squid log is read, shared by import-squid and
// import.
const std::vector<Option>& squidLogOptions();

// Reads them (and the settings of the section "import"); 0, or the exit
// status after the message.
int readSquidOptions(const Args& args, SquidImportOptions* options, const SquidWarn& warn);

// import-squid itself, for a command that offers its options too.
int runImportSquid(const Args& args);

}  // namespace qiv::cli
