// qivctl mail: generates the bill text and mails it as the report window's
// send button does.
#include <QDir>
#include <cstdio>

#include "cli/Command.h"
#include "cli/ReportOptions.h"
#include "mail/BillText.h"
#include "mail/MailDispatch.h"
#include "mail/ProcessLauncher.h"
#include "store/Database.h"
#include "store/Paths.h"
#include "store/Recordset.h"
#include "store/Settings.h"

namespace qiv::cli {

namespace {

int runMail(const Args& args);

const Command kMail{
    .name = "mail",
    .arguments = "",
    .summary = "generate the bill text over output and start postmail once per listed user with "
               "an address (temp.txt in the current folder); prints NAME ADDRESS per run",
    .options = {kSortOption, kFilterOption},
    .run = runMail};

const CommandRegistrar reg(kMail);

int runMail(const Args& args) {
  const auto opts = parseReportOptions(args);
  if (!opts) return usageError(kMail);
  try {
    Database db = Database::open(paths::databasePath(), Database::Mode::ReadOnly);
    Recordset rs = openOutput(db, *opts);
    const QString text = generateBillText(rs);
    ProcessLauncher launcher;
    MailDispatch dispatch(launcher, paths::databasePath(), QDir::currentPath());
    int status = 0;
    for (const MailRun& run : dispatch.send(text, rs)) {
      if (run.started) {
        std::printf("%s %s\n", qUtf8Printable(run.name), qUtf8Printable(run.address));
      } else {
        std::fprintf(stderr, "警告: %s <%s>: %s\n", qUtf8Printable(run.name),
                     qUtf8Printable(run.address), qUtf8Printable(run.problem));
        status = 1;
      }
    }
    return status;
  } catch (const DbError& e) {
    std::fprintf(stderr, "错误: %s\n", qUtf8Printable(e.report()));
    if (e.isDatabaseTrouble()) return 4;
  } catch (const DispatchError& e) {
    std::fprintf(stderr, "错误: %s\n", e.what());
  } catch (const SettingsError& e) {
    std::fprintf(stderr, "错误: %s\n", e.what());
  }
  return 1;
}

}  // namespace

}  // namespace qiv::cli
