// qivctl import: appends the new lines of Squid access logs to the log store,
// qiv.db's proxy table or the shared PostgreSQL one.
#include <cstdio>

#include "cli/Command.h"
#include "cli/SquidOptions.h"
#include "import/SquidImporter.h"
#include "logstore/LogStoreUrl.h"
#include "logstore/PgConnection.h"
#include "logstore/PgImporter.h"
#include "store/Database.h"
#include "store/Paths.h"

namespace qiv::cli {

namespace {

int runImport(const Args& args);

std::vector<Option> importOptions() {
  std::vector<Option> all = {
      {"log-store", "URL", "sqlite (qiv.db) or a postgresql://user@host:port/dbname URI"},
      {"proxy-name", "NAME", "the name the rows are stored under (the machine's name)"},
      {"batch-lines", "N", "lines per transaction in a PostgreSQL store (50000)"}};
  for (const Option& o : squidLogOptions()) all.push_back(o);
  // qiv.db only: its rejected lines are kept there.
  all.push_back({"retry-rejected", "", "import the kept rejected lines that parse now (qiv.db)"});
  all.push_back({"rescan", "FILE",
                 "read FILE again from its start, taking back its rows first "
                 "(qiv.db)"});
  return all;
}

const Command kImport{
    .name = "import",
    .arguments = "FILE...",
    .summary =
        "append the new lines of Squid access logs to the log store (the setting "
        "system/LogStore, or --log-store), each proxy's progress kept in the store",
    .options = importOptions(),
    .run = runImport};

const CommandRegistrar reg(kImport);

void warn(const QString& text) { std::fprintf(stderr, "import: %s\n", qUtf8Printable(text)); }

int printResults(const std::vector<SquidFileResult>& results) {
  bool failed = false;
  for (const SquidFileResult& r : results) {
    if (r.error.isEmpty() && r.wrongFormat.isEmpty()) {
      std::printf("%s\n", qUtf8Printable(r.summary()));
    } else {
      warn(r.summary());
      failed = true;
    }
    // A line that does not parse is never a success.
    if (r.rejected) failed = true;
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}

int runImport(const Args& args) {
  std::optional<QString> store;
  if (args.isSet("log-store")) store = args.value("log-store");
  QString proxyName = PgImporter::defaultProxyName();
  if (args.isSet("proxy-name")) {
    proxyName = args.value("proxy-name");
    if (proxyName.trimmed().isEmpty()) {
      warn(QStringLiteral("--proxy-name needs a name"));
      return 2;
    }
  }
  qint64 batchLines = PgImporter::kDefaultBatchLines;
  if (args.isSet("batch-lines")) {
    bool ok = false;
    batchLines = args.value("batch-lines").toLongLong(&ok);
    if (!ok || batchLines < 1) {
      warn(QStringLiteral("--batch-lines needs a whole number above 0, not '%1'")
               .arg(args.value("batch-lines")));
      return 2;
    }
  }
  const QStringList& files = args.positional();

  QString error;
  const auto target = configuredLogStore(store, &error);
  if (!target) {
    warn(error);
    return store ? 2 : 1;
  }
  if (!target->postgres) return runImportSquid(args);
  if (args.isSet("retry-rejected") || args.isSet("rescan")) {
    warn(QStringLiteral("--retry-rejected and --rescan work on qiv.db only"));
    return 2;
  }
  if (files.isEmpty()) return args.usageError();
  SquidImportOptions options;
  if (const int status = readSquidOptions(args, &options, warn)) return status;
  try {
    // The lines are read exactly as for qiv.db; the parser's own database is
    // a private one in memory that nothing is written to.
    Database none = Database::open(QStringLiteral(":memory:"));
    SquidImporter parser(none, options, warn);
    PgConnection c = PgConnection::open(target->url);
    PgImporter importer(c, parser, proxyName, warn,
                        options.parentAs == SquidImportOptions::Choice::Keep);
    importer.setBatchLines(batchLines);
    return printResults(importer.run(files));
  } catch (const LogStoreError& e) {
    // The batch being written was rolled back; what was committed before it
    // is in the store with its progress, so a rerun goes on from there.
    warn(e.message());
    return 1;
  } catch (const DbError& e) {
    warn(e.report(QStringLiteral("错误:")));
    return 1;
  }
}

}  // namespace

}  // namespace qiv::cli
