// qivctl init: the initialisation from the data folder's default.ini.
#include <cstdio>

#include "cli/Command.h"
#include "config/Init.h"
#include "store/DataFolder.h"
#include "store/Paths.h"
#include "store/Prompter.h"

namespace qiv::cli {

namespace {

ExitStatus runInit(const Args& args);

const Command kInit{.name = "init",
                    .arguments = "",
                    .summary =
                        "rebuild the configuration tables and the system settings from "
                        "default.ini (messages go to standard error; exit 0 when it went "
                        "through the file, 1 when it ended early and changed nothing, 4 on "
                        "database trouble)",
                    .run = runInit};

const CommandRegistrar reg(kInit);

ExitStatus runInit(const Args& args) {
  if (!args.isEmpty()) return usageError(kInit);
  // What it read from and what it loaded go to standard output, as
  // "caption: text" like the messages, which main()'s prompter prints to
  // standard error.
  const QString caption = QStringLiteral("初始化");
  if (exampleConfigWritten()) {
    std::printf(
        "%s: %s\n", qUtf8Printable(caption),
        qUtf8Printable(
            QStringLiteral("配置文件 %1 不存在，已写入示例配置").arg(paths::configFilePath())));
    std::fflush(stdout);
  }
  InitCounts counts;
  switch (initialise(prompter(), {}, &counts)) {
    case InitOutcome::Completed:
      std::printf("%s: %s\n", qUtf8Printable(caption), qUtf8Printable(initSummary(counts)));
      return ExitStatus::Ok;
    case InitOutcome::DatabaseTrouble:
      return ExitStatus::DatabaseTrouble;
    case InitOutcome::Stopped:
      break;
  }
  return ExitStatus::Failed;
}

}  // namespace

}  // namespace qiv::cli
