// qivctl traffic: the traffic reports of a billing period as a page and as CSV.
#include <cstdio>

#include "billing/Period.h"
#include "cli/Command.h"
#include "cli/LogOptions.h"
#include "logstore/LogStoreUrl.h"
#include "logstore/PgConnection.h"
#include "logstore/PgLogSnapshot.h"
#include "store/Database.h"
#include "store/Paths.h"
#include "store/Prompter.h"
#include "traffic/TrafficCsv.h"
#include "traffic/TrafficHtml.h"

namespace qiv::cli {

namespace {

ExitStatus runTraffic(const Args& args);

const Command kTraffic{
    .name = "traffic",
    .arguments = "[START_DATE START_TIME END_DATE END_TIME]",
    .summary =
        "write the traffic reports (per user, site, day, hour, denied) of the saved "
        "billing period or of the one given, as one HTML page and/or one CSV file per "
        "table (exit 1 for an invalid or missing period or a file that cannot be "
        "written, 2 for wrong arguments, 4 on a database error)",
    .options = {{"html", "FILE", "write the page (self-contained, needs no network) to FILE"},
                {"csv", "DIR", "write one CSV file per table into DIR"},
                {"log-store", "URL",
                 "read the log from this store instead of the setting "
                 "system/LogStore: sqlite or a postgresql:// URI"},
                {"connections", "N",
                 "connections that read the log at once (default: the setting"
                 " system/Connections, else the threads up to 4)"},
                {"wait", "SECONDS", kWaitHelp}},
    .run = runTraffic};

const CommandRegistrar reg(kTraffic);

// Works in three stages: check the arguments, load the report, write the files. The database and
// any PostgreSQL connection are closed before writing starts, so the writers work from the report
// alone, and a failed load creates no output file.
ExitStatus runTraffic(const Args& args) {
  const QStringList& fields = args.positional();
  if (!args.isSet("html") && !args.isSet("csv")) {
    return args.usageError(QStringLiteral("--html FILE or --csv DIR is needed"));
  }
  if (!fields.isEmpty() && fields.size() != PeriodTexts::FieldCount) return args.usageError();
  if (const ExitStatus waiting = readWait(args); waiting != ExitStatus::Ok) return waiting;

  traffic::TrafficLimits limits;
  // The reader count goes straight into limits, which both loadTrafficReport calls below receive.
  if (const ExitStatus s = readConnections(args, &limits.readers); s != ExitStatus::Ok) return s;

  std::optional<PeriodTexts> given;
  // With no fields typed, given stays empty and loadTrafficReport falls back to the saved period.
  // The prompter passed here is the one runQivctl installs before it runs the command.
  if (!fields.isEmpty()) {
    given = checkedPeriod(fields, prompter());
    if (!given) return ExitStatus::Failed;
  }

  std::optional<traffic::TrafficReport> report;
  try {
    // The log of the setting system/LogStore: qiv.db's proxy, or the shared store.
    ExitStatus status = ExitStatus::Ok;
    const auto store = logStoreOf(args, ExitStatus::DatabaseTrouble, &status);
    if (!store) return status;
    // The local database is opened for a PostgreSQL store too, because loadTrafficReport takes it
    // in both cases; the shared store only adds the log snapshot.
    Database db = Database::open(paths::databasePath(), Database::Mode::ReadOnly);
    if (store->postgres) {
      PgConnection c = PgConnection::open(store->url);
      // The snapshot is built on the connection, so c must be declared first: locals are destroyed
      // in reverse order, and log goes before c.
      PgLogSnapshot log(c);
      report = traffic::loadTrafficReport(db, given, limits, &log);
    } else {
      report = traffic::loadTrafficReport(db, given, limits);
    }
  } catch (const LogStoreError& e) {
    std::fprintf(stderr, "错误: %s\n", e.what());
    return ExitStatus::DatabaseTrouble;
  } catch (const DbError& e) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(e.report(QStringLiteral("错误:"))));
    return ExitStatus::DatabaseTrouble;
  }
  // No report without an exception is taken to mean that no period is saved, so the message asks
  // for one on the command line.
  if (!report) {
    std::fprintf(
        stderr, "错误: 尚未计费，没有保存的期间；请给出 START_DATE START_TIME END_DATE END_TIME\n");
    return ExitStatus::Failed;
  }

  // The two outputs are independent: if the page fails and the CSV files succeed, the CSV paths
  // are still printed and the command ends with Failed. A later success must not set status back
  // to Ok.
  ExitStatus status = ExitStatus::Ok;
  QString error;
  if (args.isSet("html")) {
    const QString path = args.value("html");
    if (traffic::writeTrafficHtml(*report, path, &error)) {
      std::printf("%s\n", qUtf8Printable(path));
    } else {
      std::fprintf(stderr, "错误: %s\n", qUtf8Printable(error));
      status = ExitStatus::Failed;
    }
  }
  if (args.isSet("csv")) {
    QStringList written;
    const bool ok = traffic::writeTrafficCsv(*report, args.value("csv"), &written, &error);
    // The list is printed before ok is tested, so files named in it are reported even when a later
    // one failed.
    for (const QString& f : written) std::printf("%s\n", qUtf8Printable(f));
    if (!ok) {
      std::fprintf(stderr, "错误: %s\n", qUtf8Printable(error));
      status = ExitStatus::Failed;
    }
  }
  // Only a note: the report without charges is still a valid result, so status stays as it is.
  if (!report->billedPeriod) {
    std::fprintf(stderr, "注意: 此期间不是上次计费的期间，报告中未列出费用\n");
  }
  return std::fflush(stdout) == 0 ? status : ExitStatus::Failed;
}

}  // namespace

}  // namespace qiv::cli
