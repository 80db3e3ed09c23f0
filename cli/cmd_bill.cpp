// qivctl bill: the confirmation of the billing period dialog, from the command line.
#include <charconv>
#include <cstdio>

#include "billing/FeeComputation.h"
#include "billing/Period.h"
#include "cli/Command.h"
#include "logstore/PgBilling.h"
#include "logstore/PgConnection.h"
#include "store/Database.h"
#include "store/Paths.h"
#include "store/Prompter.h"
#include "store/Settings.h"

namespace qiv::cli {

namespace {

int runBill(const Args& args);

const Command kBill{
    .name = "bill",
    .arguments = "START_DATE START_TIME END_DATE END_TIME",
    .summary = "check and save the billing period, empty output and charge the log (exit 0 when "
               "records matched, 1 for invalid fields, 3 when the log is empty or nothing "
               "matched, 4 on a database error)",
    .options = {{"log-store", "URL", "read the log from this store instead of the setting "
                                     "system/LogStore: sqlite or a postgresql:// URI"},
                {"connections", "N", "connections that read a PostgreSQL store at once"}},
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
    savePeriod(t);
  } catch (const SettingsError& e) {
    std::fprintf(stderr, "错误: %s\n", e.what());
    return 4;
  }
  try {
    // The shared store is connected before output is emptied.
    LogStoreBilling log(*store, connections);
    Database db = Database::open(paths::databasePath());
    emptyOutput(db);
    const ScanResult r = log.scan(db, periodKeys(t), p);
    if (r.outcome != ScanResult::Outcome::Matched) return 3;
    char fee[64];
    const auto end = std::to_chars(fee, fee + sizeof fee - 1, r.totalFee).ptr;
    *end = '\0';
    std::printf("matched %lld records, %lld users, total fee %s\n",
                static_cast<long long>(r.matched), static_cast<long long>(r.users), fee);
    return 0;
  } catch (const DbError& e) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(e.report(QStringLiteral("错误:"))));
    return 4;
  } catch (const LogStoreError& e) {
    std::fprintf(stderr, "错误: %s\n", e.what());
    return 4;
  }
}

}  // namespace

}  // namespace qiv::cli
