// qivctl import-squid: appends the new lines of Squid access logs to `proxy`.
#include <cstdio>

#include "cli/Command.h"
#include "import/Ipv4.h"
#include "import/SquidImporter.h"
#include "store/Database.h"
#include "store/Paths.h"

namespace qiv::cli {

namespace {

int runImportSquid(const Args& args);

const Command kImportSquid{
    .name = "import-squid",
    .arguments = "FILE...",
    .summary = "append the new lines of Squid access logs (plain or .gz) to the log table proxy",
    .options = {{"utc", "", "the log's times are UTC (stored as local time)"},
                {"user-from-address", "", "a line without a user name is charged to its client "
                                          "address"},
                {"no-server-address", "ADDR", "the address stored for a line without a server "
                                              "address"},
                {"format", "LOGFORMAT", "the Squid logformat of the files"}},
    .run = runImportSquid};

const CommandRegistrar reg(kImportSquid);

void warn(const QString& text) { std::fprintf(stderr, "import-squid: %s\n", qUtf8Printable(text)); }

int runImportSquid(const Args& args) {
  SquidImportOptions options;
  options.utc = args.isSet("utc");
  options.userFromAddress = args.isSet("user-from-address");
  if (args.isSet("no-server-address")) {
    options.noServerAddress = args.value("no-server-address");
    const QByteArray text = options.noServerAddress.toUtf8();
    std::string_view dotted;
    if (!parseIpv4(std::string_view(text.constData(), size_t(text.size())), &dotted) ||
        dotted.size() != size_t(text.size())) {
      warn(QStringLiteral("--no-server-address needs a dotted IPv4 address, not '%1'")
               .arg(options.noServerAddress));
      return 2;
    }
  }
  if (args.isSet("format")) {
    QString error;
    if (!SquidFormat::compile(args.value("format"), &options.format, &error)) {
      warn(QStringLiteral("--format: %1").arg(error));
      return 2;
    }
  }
  const QStringList files = args.positional();
  if (files.isEmpty()) return usageError(kImportSquid);

  try {
    Database db = Database::open(paths::databasePath());
    SquidImporter importer(db, options, warn);
    bool failed = false;
    for (const SquidFileResult& r : importer.run(files)) {
      if (r.error.isEmpty()) {
        std::printf("%s\n", qUtf8Printable(r.summary()));
      } else {
        warn(r.summary());
        failed = true;
      }
    }
    return failed ? 1 : 0;
  } catch (const DbError& e) {
    // Nothing of the run was kept.
    warn(e.report(QStringLiteral("错误:")));
    return e.isDatabaseTrouble() ? 4 : 1;
  }
}

}  // namespace

}  // namespace qiv::cli
