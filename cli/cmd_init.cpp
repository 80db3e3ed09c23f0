// qivctl init: the initialisation from the data folder's default.ini.
#include "cli/Command.h"
#include "config/Init.h"
#include "store/Prompter.h"

namespace qiv::cli {

namespace {

int runInit(const Args& args);

const Command kInit{.name = "init",
                    .arguments = "",
                    .summary =
                        "rebuild the configuration tables and the system settings from "
                        "default.ini (messages go to standard error; exit 0 when it went "
                        "through the file, 1 when it ended early and changed nothing, 4 on "
                        "database trouble)",
                    .run = runInit};

const CommandRegistrar reg(kInit);

int runInit(const Args& args) {
  if (!args.isEmpty()) return usageError(kInit);
  // main() has set the prompter that prints "caption: text" to standard error.
  switch (initialise(prompter())) {
    case InitOutcome::Completed:
      return 0;
    case InitOutcome::DatabaseTrouble:
      return 4;
    case InitOutcome::Stopped:
      break;
  }
  return 1;
}

}  // namespace

}  // namespace qiv::cli
