// qivctl close: closes the billed period of output into the ledger.
#include <cstdio>

#include "accounts/Ledger.h"
#include "accounts/Operator.h"
#include "billing/Period.h"
#include "cli/Command.h"
#include "store/Database.h"
#include "store/Paths.h"

namespace qiv::cli {

namespace {

ExitStatus runClose(const Args& args);

const Command kClose{
    .name = "close",
    .arguments = "",
    .summary =
        "close the period of the last billing run: each member's line of output goes "
        "into the ledger (refused for a period closed already or overlapping one)",
    .run = runClose};

const CommandRegistrar reg(kClose);

ExitStatus runClose(const Args& args) {
  if (!args.isEmpty()) return args.usageError();
  Database db = Database::open(paths::databasePath());
  const PeriodTexts period = loadPeriod();
  accounts::Ledger ledger(db);
  const qint64 id = ledger.close(period, accounts::currentOperator());
  // Reads the closing back from the ledger by its id, so the printed line shows what was stored.
  // coalesce turns the NULL that sum gives over no rows into 0.
  Statement st = db.prepare(
      QStringLiteral("SELECT count(*), coalesce(sum(FeeFen), 0) FROM ledger WHERE ClosingID = ?1"));
  st.bindInt64(1, id);
  // An aggregate without GROUP BY yields exactly one row, so a single step is enough.
  st.step();
  // The fee is printed in fen, not yuan: two ledger lines of 1250 and 300 give "2 行, 费用 1550 分".
  std::printf("%s\n", qUtf8Printable(QStringLiteral("close: 第%1号结账 %2: %3 行, 费用 %4 分")
                                         .arg(id)
                                         .arg(ledger.find(QString::number(id)).label())
                                         .arg(st.int64(0))
                                         .arg(st.int64(1))));
  return ExitStatus::Ok;
}

}  // namespace

}  // namespace qiv::cli
