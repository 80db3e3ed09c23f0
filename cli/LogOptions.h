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

// The four period fields as given, each checked (every failing field shows
// its message), then their order; nothing when a check failed.
std::optional<PeriodTexts> checkedPeriod(const QStringList& fields, Prompter& p);

}  // namespace qiv::cli
