// qivctl import: appends the new lines of Squid access logs to the log store,
// qiv.db's proxy table or the shared PostgreSQL one, as the setting
// system/LogStore (or --log-store) says.
#include <cstdio>

#include "cli/Command.h"
#include "cli/LogOptions.h"
#include "cli/SquidOptions.h"
#include "import/SquidImporter.h"
#include "logstore/LogStoreUrl.h"
#include "logstore/PgConnection.h"
#include "logstore/PgImporter.h"
#include "store/Database.h"
#include "store/Paths.h"

namespace qiv::cli {

namespace {

const Command kImport{
    .name = "import",
    .arguments = "FILE...",
    .summary =
        "append the new lines of Squid access logs (plain, .gz, .xz, .bz2 or .zst) to the log "
        "store (the setting system/LogStore, or --log-store): qiv.db's table proxy or a "
        "PostgreSQL store (exit 0 done, 5 done with rejected lines kept, 1 a file not read)",
    .options = importOptions(),
    .run = runImport};

const CommandRegistrar reg(kImport);

// What the runs over the files came to. Rejected lines are kept for a retry
// and lose nothing, so a run that only kept some has a status of its own,
// which an unattended job may take as done; Failed means something was not
// read (to its end), or a store failed.
struct Outcome {
  bool failed = false;  // something was not read, or not done
  qint64 rejected = 0;  // lines kept for a retry
  ExitStatus status() const {
    if (failed) return ExitStatus::Failed;
    return rejected ? ExitStatus::RejectedKept : ExitStatus::Ok;
  }
};

void report(const std::vector<SquidFileResult>& results, const SquidWarn& warn, Outcome* o) {
  for (const SquidFileResult& r : results) {
    if (r.readWhole()) {
      std::printf("%s\n", qUtf8Printable(r.summary()));
    } else {
      warn(r.summary());
      o->failed = true;
    }
    o->rejected += r.rejected;
  }
  std::fflush(stdout);
}

ExitStatus importIntoSqlite(const Args& args, const SquidImportOptions& options,
                            const SquidWarn& warn) {
  QStringList files = args.positional();
  const QStringList rescan = args.values("rescan");
  for (const QString& f : rescan) {
    if (!files.contains(f)) files << f;
  }
  const bool retry = args.isSet("retry-rejected");
  if (files.isEmpty() && !retry) return args.usageError();

  try {
    Database db = Database::open(paths::databasePath());
    SquidImporter importer(db, options, warn);
    Outcome o;
    for (const QString& f : rescan) {
      QString why;
      if (!importer.forget(f, &why)) {
        warn(QStringLiteral("%1: cannot be read again from its start: %2").arg(f, why));
        files.removeAll(f);
        o.failed = true;
      }
    }
    if (retry) {
      const RetryResult r = importer.retryRejected();
      std::printf("%s\n", qUtf8Printable(r.summary()));
      o.rejected += r.stillRejected;
    }
    report(importer.run(files), warn, &o);
    if (o.rejected) {
      warn(QStringLiteral("%1 lines rejected, kept in the table rejected: once they parse "
                          "(with the right --format, say), import them with --retry-rejected")
               .arg(o.rejected));
    }
    return o.status();
  } catch (const DbError& e) {
    // The batch under way was rolled back; those before it are kept with
    // their positions.
    warn(e.report(QStringLiteral("错误:")));
    return e.isDatabaseTrouble() ? ExitStatus::DatabaseTrouble : ExitStatus::Failed;
  }
}

ExitStatus importIntoPostgres(const Args& args, const LogStoreTarget& target,
                              const SquidImportOptions& options, const SquidWarn& warn) {
  QString proxyName = PgImporter::defaultProxyName();
  if (args.isSet("proxy-name")) {
    proxyName = args.value("proxy-name");
    if (proxyName.trimmed().isEmpty()) {
      warn(QStringLiteral("--proxy-name needs a name"));
      return ExitStatus::Usage;
    }
  }
  qint64 batchLines = PgImporter::kDefaultBatchLines;
  if (args.isSet("batch-lines")) {
    bool ok = false;
    batchLines = args.value("batch-lines").toLongLong(&ok);
    if (!ok || batchLines < 1) {
      warn(QStringLiteral("--batch-lines needs a whole number above 0, not '%1'")
               .arg(args.value("batch-lines")));
      return ExitStatus::Usage;
    }
  }
  if (args.isSet("retry-rejected") || args.isSet("rescan")) {
    // The importers' role may neither read nor delete the shared log.
    warn(QStringLiteral("--retry-rejected and --rescan work on qiv.db only, not on the log "
                        "store %1")
             .arg(target.name()));
    return ExitStatus::Usage;
  }
  if (args.isEmpty()) return args.usageError();
  try {
    // The lines are read exactly as for qiv.db.
    PgConnection c = PgConnection::open(target.url);
    PgImporter importer(c, options, proxyName, warn);
    importer.setBatchLines(batchLines);
    Outcome o;
    report(importer.run(args.positional()), warn, &o);
    if (o.rejected) {
      warn(QStringLiteral("%1 lines rejected, kept in the table qiv.rejected of the log store %2")
               .arg(o.rejected)
               .arg(target.name()));
    }
    return o.status();
  } catch (const LogStoreError& e) {
    // The batch being written was rolled back; what was committed before it
    // is in the store with its progress, so a rerun goes on from there.
    warn(e.message());
    return ExitStatus::Failed;
  } catch (const DbError& e) {
    warn(e.report(QStringLiteral("错误:")));
    return ExitStatus::Failed;
  }
}

}  // namespace

std::vector<Option> importOptions() {
  std::vector<Option> all = {
      {"log-store", "URL", "sqlite (qiv.db) or a postgresql://user@host:port/dbname URI"},
      {"proxy-name", "NAME", "the name the rows are stored under in PostgreSQL (the machine's)"},
      {"batch-lines", "N", "lines per transaction in a PostgreSQL store (50000)"}};
  for (const Option& o : squidLogOptions()) all.push_back(o);
  // qiv.db only: its rejected lines are kept there.
  all.push_back({"retry-rejected", "", "import the kept rejected lines that parse now (qiv.db)"});
  all.push_back(
      {"rescan", "FILE", "read FILE again from its start, taking back its rows first (qiv.db)"});
  return all;
}

ExitStatus runImport(const Args& args) {
  const QByteArray name = args.command().name;
  const SquidWarn warn = [name](const QString& text) {
    std::fprintf(stderr, "%s: %s\n", name.constData(), qUtf8Printable(text));
  };
  ExitStatus status = ExitStatus::Ok;
  const auto target = logStoreOf(args, ExitStatus::Failed, &status);
  if (!target) return status;
  SquidImportOptions options;
  if (status = readSquidOptions(args, &options, warn); status != ExitStatus::Ok) return status;
  return target->postgres ? importIntoPostgres(args, *target, options, warn)
                          : importIntoSqlite(args, options, warn);
}

}  // namespace qiv::cli
