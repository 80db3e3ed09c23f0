// qivctl setup-log-store: prepares a PostgreSQL database as the shared log store.
#include <cstdio>

#include "cli/Command.h"
#include "logstore/LogStoreSetup.h"
#include "logstore/LogStoreUrl.h"
#include "logstore/PgConnection.h"

namespace qiv::cli {

namespace {

ExitStatus runSetupLogStore(const Args& args);

const Command kSetupLogStore{
    .name = "setup-log-store",
    .arguments = "URL",
    .summary =
        "create the shared log table qiv.proxy (monthly partitions), the importers' "
        "progress and the roles qiv_import and qiv_read in a PostgreSQL database",
    .options = {{"sql", "", "print the SQL instead of running it (no URL then)"}},
    .run = runSetupLogStore};

const CommandRegistrar reg(kSetupLogStore);

ExitStatus runSetupLogStore(const Args& args) {
  // This branch ends before a URL is parsed or a connection is opened, so the SQL can be printed
  // without a server. An argument given beside --sql is a usage error.
  if (args.isSet("sql")) {
    if (!args.isEmpty()) return args.usageError();
    std::printf("%s", qUtf8Printable(logStoreSetupSql()));
    return ExitStatus::Ok;
  }
  if (args.size() != 1) return args.usageError();
  QString error;
  const auto target = parseLogStore(args[0], &error);
  // Two cases end here: text that parseLogStore rejects, where error holds the reason, and a valid
  // target that is not PostgreSQL, such as sqlite. In the second case the argument itself is
  // quoted, so it goes through withoutPassword before it reaches the terminal.
  if (!target || !target->postgres) {
    std::fprintf(
        stderr, "setup-log-store: %s\n",
        qUtf8Printable(
            target ? QStringLiteral("'%1' is not a postgresql:// URI").arg(withoutPassword(args[0]))
                   : error));
    return ExitStatus::Usage;
  }
  try {
    // The ready line is reached only when both the connection and the setup return without
    // throwing.
    PgConnection c = PgConnection::open(target->url);
    setupLogStore(c);
    std::printf("log store %s is ready: table qiv.proxy, roles qiv_import and qiv_read\n",
                qUtf8Printable(target->name()));
    return ExitStatus::Ok;
  } catch (const LogStoreError& e) {
    std::fprintf(stderr, "setup-log-store: %s\n", e.what());
    return ExitStatus::Failed;
  }
}

}  // namespace

}  // namespace qiv::cli
