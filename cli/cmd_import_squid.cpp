// qivctl import-squid: the name the import command had first, kept for the
// scripts and cron lines that use it.
#include "cli/Command.h"
#include "cli/SquidOptions.h"

namespace qiv::cli {

namespace {

const Command kImportSquid{.name = "import-squid",
                           .arguments = "FILE...",
                           .summary = "another name for import",
                           .options = importOptions(),
                           .run = runImport};

const CommandRegistrar reg(kImportSquid);

}  // namespace

}  // namespace qiv::cli
