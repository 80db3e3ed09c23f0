#pragma once

#include <QStringList>
#include <optional>

#include "billing/BillingRun.h"
#include "billing/Period.h"
#include "cli/Command.h"
#include "logstore/LogStoreUrl.h"
#include "logstore/PgBilling.h"
#include "store/Prompter.h"

namespace qiv::cli {

// What the commands that read the log take from their command line.

// The store of --log-store when given, else of the setting system/LogStore.
// Nothing when it cannot be used, after "NAME: why" on standard error;
// *status is then Usage for a --log-store value and badSetting for the
// setting.
std::optional<LogStoreTarget> logStoreOf(const Args& args, ExitStatus badSetting,
                                         ExitStatus* status);

// --connections N (1 to 64) into *connections when given; Ok, or Usage
// after the usage error.
ExitStatus readConnections(const Args& args, int* connections);

// --wait SECONDS, when given, bounds every wait for a lock of this run (an
// import in progress, another billing run); Ok, or Usage after the usage
// error.
ExitStatus readWait(const Args& args);
// The option as the commands that read the log declare it.
inline constexpr const char* kWaitHelp =
    "give up after this long when an import or another billing run holds the database "
    "(default: wait as long as it takes)";

// The four period fields as given, each checked (every failing field shows
// its message), then their order; nothing when a check failed.
std::optional<PeriodTexts> checkedPeriod(const QStringList& fields, Prompter& p);

}  // namespace qiv::cli
