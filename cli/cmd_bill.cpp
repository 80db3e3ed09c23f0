// qivctl bill: the confirmation of the billing period dialog, from the command line.
#include <charconv>
#include <cstdio>

#include "billing/BillingError.h"
#include "billing/BillingLock.h"
#include "billing/FeeComputation.h"
#include "billing/Period.h"
#include "cli/Command.h"
#include "logstore/PgBilling.h"
#include "logstore/PgConnection.h"
#include "store/Database.h"
#include "store/LockWait.h"
#include "store/Paths.h"
#include "store/Prompter.h"
#include "store/Settings.h"

namespace qiv::cli {

namespace {

int runBill(const Args& args);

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
                {"wait", "SECONDS",
                 "give up after this long when an import or another billing run holds the "
                 "database (default: wait as long as it takes)"}},
    .run = runBill};

const CommandRegistrar reg(kBill);

int runBill(const Args& args) {
  if (args.size() != PeriodTexts::FieldCount) return usageError(kBill);
  QString storeError;
  std::optional<QString> storeOption;
  if (args.isSet("log-store")) storeOption = args.value("log-store");
  const auto store = configuredLogStore(storeOption, &storeError);
  if (!store) {
    std::fprintf(stderr, "bill: %s\n", qUtf8Printable(storeError));
    return storeOption ? 2 : 4;
  }
  int connections = defaultLogStoreConnections();
  if (args.isSet("connections")) {
    bool ok = false;
    connections = args.value("connections").toInt(&ok);
    if (!ok || connections < 1 || connections > 64) {
      return args.usageError(QStringLiteral("--connections needs a number from 1 to 64"));
    }
  }
  if (args.isSet("wait")) {
    bool ok = false;
    const qint64 seconds = args.value("wait").toLongLong(&ok);
    if (!ok || seconds < 0 || seconds > 1'000'000'000) {
      return args.usageError(QStringLiteral("--wait takes a whole number of seconds"));
    }
    setLockWaitLimit(seconds * 1000);
  }
  Prompter& p = prompter();
  PeriodTexts t;
  bool valid = true;
  for (int f = 0; f < PeriodTexts::FieldCount; ++f) {
    t[f] = args[f];
    if (!checkPeriodField(f, t[f], p)) valid = false;
  }
  if (valid && !checkPeriodOrder(t, p)) valid = false;
  if (!valid) return 1;

  try {
    // The shared store is connected before the run waits for its turn.
    LogStoreBilling log(*store, connections);
    Database db = Database::open(paths::databasePath());
    const BillingLock oneRun(db.path());
    ScanHooks hooks;
    hooks.period = t;
    const ScanResult r = log.scan(db, periodKeys(t), p, hooks);
    if (r.outcome != ScanResult::Outcome::Matched) return 3;
    if (r.users == 0) {
      std::fprintf(stderr,
                   "qivctl bill: %lld matched record%s could not be charged (%s in no range)\n",
                   static_cast<long long>(r.matched), r.matched == 1 ? "" : "s",
                   r.matched == 1 ? "its address is" : "their addresses are");
      return 3;
    }
    char fee[64];
    const auto end = std::to_chars(fee, fee + sizeof fee - 1, r.totalFee).ptr;
    *end = '\0';
    std::printf("matched %lld records, %lld users, total fee %s\n",
                static_cast<long long>(r.matched), static_cast<long long>(r.users), fee);
    return 0;
  } catch (const Error& e) {
    // Nothing was charged: whatever stopped the run, bill exits 4.
    std::fprintf(stderr, "%s\n", qUtf8Printable(e.line()));
    return 4;
  }
}

}  // namespace

}  // namespace qiv::cli
