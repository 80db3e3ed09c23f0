// qivctl setting get|set|list|remove: the settings store of application "qiv".
#include <cstdio>

#include "cli/Command.h"
#include "logstore/LogStoreUrl.h"
#include "store/Settings.h"

namespace qiv::cli {

namespace {

const QString kApp = QStringLiteral("qiv");

ExitStatus runSetting(const Args& args);

// With usesDatabase false, main() does not prepare the data folder first, so settings can be
// changed even when the database cannot be used.
const Command kSetting{
    .name = "setting",
    .arguments =
        "get SECTION KEY [DEFAULT] | set SECTION KEY VALUE | list SECTION | remove SECTION",
    .summary = "read, write, list or remove settings of the section (names in any letter case)",
    .run = runSetting,
    // A value may start with "-".
    .optionsBeforeArguments = true,
    .usesDatabase = false};

const CommandRegistrar reg(kSetting);

ExitStatus runSetting(const Args& args) {
  const QString verb = args.at(0);
  const int n = int(args.size());
  if (verb == QLatin1String("get") && (n == 3 || n == 4)) {
    std::printf("%s\n", qUtf8Printable(ReadSetting(kApp, args[1], args[2], args.at(3))));
    return ExitStatus::Ok;
  }
  if (verb == QLatin1String("set") && n == 4) {
    // The log store is checked as every run would read it: a password in
    // the URI would sit in a file other programs may read.
    if (args[1].compare(QLatin1String("system"), Qt::CaseInsensitive) == 0 &&
        args[2].compare(QLatin1String("LogStore"), Qt::CaseInsensitive) == 0) {
      QString error;
      if (!parseLogStore(args[3], &error)) {
        std::fprintf(stderr, "qivctl setting: %s; not set\n", qUtf8Printable(error));
        return ExitStatus::Failed;
      }
    }
    WriteSetting(kApp, args[1], args[2], args[3]);
    return ExitStatus::Ok;
  }
  if (verb == QLatin1String("list") && n == 2) {
    const auto pairs = ListSection(kApp, args[1]);
    if (!pairs) return ExitStatus::Failed;
    for (const auto& kv : *pairs) {
      std::printf("%s=%s\n", qUtf8Printable(kv.first), qUtf8Printable(kv.second));
    }
    return ExitStatus::Ok;
  }
  if (verb == QLatin1String("remove") && n == 2) {
    RemoveSection(kApp, args[1]);
    return ExitStatus::Ok;
  }
  return usageError(kSetting);
}

}  // namespace

}  // namespace qiv::cli
