// qivctl reopen: takes a closing back.
#include <cstdio>

#include "accounts/Ledger.h"
#include "accounts/Operator.h"
#include "cli/Command.h"
#include "store/Database.h"
#include "store/Paths.h"

namespace qiv::cli {

namespace {

ExitStatus runReopen(const Args& args);

const Command kReopen{.name = "reopen",
                      .arguments = "PERIOD",
                      .summary =
                          "take back the closing PERIOD (its number, or YYYY-MM for a "
                          "month that monthly closed); the reopening is recorded",
                      .run = runReopen};

// Statics in one file are set up in the order they are written, so kReopen is complete when the
// registrar receives it; the two must stay in this order.
const CommandRegistrar reg(kReopen);

ExitStatus runReopen(const Args& args) {
  if (args.size() != 1) return args.usageError();
  Database db = Database::open(paths::databasePath());
  accounts::Ledger ledger(db);
  // No error is caught here: an Error from the database or the ledger goes to runAtEdge, which
  // prints its line and ends the command before the success message.
  const accounts::Closing c = ledger.find(args[0]);
  ledger.reopen(c.id, accounts::currentOperator());
  std::printf("%s\n", qUtf8Printable(
                          QStringLiteral("reopen: 第%1号结账 %2 已撤销").arg(c.id).arg(c.label())));
  return ExitStatus::Ok;
}

}  // namespace

}  // namespace qiv::cli
