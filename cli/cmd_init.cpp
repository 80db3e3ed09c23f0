// qivctl init: the initialisation from the data folder's default.ini.
#include "cli/Command.h"
#include "config/Init.h"
#include "store/Prompter.h"

namespace qiv::cli {

namespace {

int runInit(const Args& args);

const Command kInit{.name = "init",
                    .arguments = "",
                    .summary = "rebuild the configuration tables and the system settings from "
                               "default.ini (messages go to standard error)",
                    .run = runInit};

const CommandRegistrar reg(kInit);

int runInit(const Args& args) {
  if (!args.isEmpty()) return usageError(kInit);
  // main() has set the prompter that prints "caption: text" to standard error.
  return init(prompter()) ? 0 : 1;
}

}  // namespace

}  // namespace qiv::cli
