// qivctl bill: the confirmation of the billing period dialog, from the command line.
#include <charconv>
#include <cstdio>

#include "billing/BillingRun.h"
#include "billing/Period.h"
#include "cli/Command.h"
#include "cli/LogOptions.h"
#include "store/Database.h"
#include "store/Error.h"
#include "store/Paths.h"
#include "store/Prompter.h"
#include "store/Settings.h"

namespace qiv::cli {

namespace {

ExitStatus runBill(const Args& args);

const Command kBill{
    .name = "bill",
    .arguments = "START_DATE START_TIME END_DATE END_TIME",
    .summary =
        "check the billing period, charge the log and save the result with the period "
        "(exit 0 when records were charged, 1 for invalid fields, 3 when the log is empty, "
        "nothing matched or no matched record could be charged, 4 on a database or "
        "settings error or a sum beyond 64 bits)",
    .options = {{"log-store", "URL",
                 "read the log from this store instead of the setting "
                 "system/LogStore: sqlite or a postgresql:// URI"},
                {"connections", "N",
                 "connections that read the log at once (default: the setting"
                 " system/Connections, else the threads up to 4)"},
                {"wait", "SECONDS", kWaitHelp}},
    .run = runBill};

const CommandRegistrar reg(kBill);

// The options and the period fields are checked before the try block, so a mistake in one of them
// ends the command before the billing run starts.
ExitStatus runBill(const Args& args) {
  if (args.size() != PeriodTexts::FieldCount) return usageError(kBill);
  ExitStatus status = ExitStatus::Ok;
  // An unusable setting ends bill with DatabaseTrouble, where import passes Failed for the same
  // case; a bad --log-store value gives Usage in both.
  const auto store = logStoreOf(args, ExitStatus::DatabaseTrouble, &status);
  if (!store) return status;
  int connections = defaultConnections();
  // connections is written only when the option is given and valid, so the default set above holds
  // otherwise.
  if (status = readConnections(args, &connections); status != ExitStatus::Ok) return status;
  if (status = readWait(args); status != ExitStatus::Ok) return status;
  Prompter& p = prompter();
  const auto period = checkedPeriod(args.positional(), p);
  if (!period) return ExitStatus::Failed;

  try {
    // The shared store is connected before the run waits for its turn.
    const BillingRun run(logSnapshotsOf(*store), connections);
    Database db = Database::open(paths::databasePath());
    const ScanResult r = run.run(db, *period, p);
    if (r.outcome != ScanResult::Outcome::Matched) return ExitStatus::NothingToBill;
    // Records matched but no user was charged: the exit status is the same as for an empty log, so
    // the message tells the two apart. For one record it reads "1 matched record could not be
    // charged (its address is in no range)".
    if (r.users == 0) {
      std::fprintf(stderr,
                   "qivctl bill: %lld matched record%s could not be charged (%s in no range)\n",
                   static_cast<long long>(r.matched), r.matched == 1 ? "" : "s",
                   r.matched == 1 ? "its address is" : "their addresses are");
      return ExitStatus::NothingToBill;
    }
    char fee[64];
    // to_chars writes no terminator, so one byte of the 64 is held back for it. Even if the number
    // did not fit, ptr would be fee + 63, and the write below would still land inside the array.
    const auto end = std::to_chars(fee, fee + sizeof fee - 1, r.totalFee).ptr;
    *end = '\0';
    std::printf("matched %lld records, %lld users, total fee %s\n",
                static_cast<long long>(r.matched), static_cast<long long>(r.users), fee);
    return ExitStatus::Ok;
  } catch (const Error& e) {
    // Nothing was charged: whatever stopped the run, bill exits 4.
    std::fprintf(stderr, "%s\n", qUtf8Printable(e.line()));
    return ExitStatus::DatabaseTrouble;
  }
}

}  // namespace

}  // namespace qiv::cli
