// qivctl import-squid: appends the new lines of Squid access logs to `proxy`.
#include <cstdio>

#include "cli/Command.h"
#include "import/Ipv4.h"
#include "import/SquidImporter.h"
#include "store/Database.h"
#include "store/Paths.h"

namespace qiv::cli {

namespace {

int runImportSquid(const QStringList& args);

const Command kImportSquid{
    "import-squid",
    "[--utc] [--user-from-address] [--no-server-address ADDR] [--format LOGFORMAT] FILE...",
    "append the new lines of Squid access logs (plain or .gz) to the log table proxy",
    runImportSquid};

const CommandRegistrar reg(kImportSquid);

void warn(const QString& text) { std::fprintf(stderr, "import-squid: %s\n", qUtf8Printable(text)); }

int runImportSquid(const QStringList& args) {
  SquidImportOptions options;
  QStringList files;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("--utc")) {
      options.utc = true;
    } else if (a == QLatin1String("--user-from-address")) {
      options.userFromAddress = true;
    } else if (a == QLatin1String("--no-server-address") && i + 1 < args.size()) {
      options.noServerAddress = args[++i];
      const QByteArray text = options.noServerAddress.toUtf8();
      std::string_view dotted;
      if (!parseIpv4(std::string_view(text.constData(), size_t(text.size())), &dotted) ||
          dotted.size() != size_t(text.size())) {
        warn(QStringLiteral("--no-server-address needs a dotted IPv4 address, not '%1'")
                 .arg(options.noServerAddress));
        return 2;
      }
    } else if (a == QLatin1String("--format") && i + 1 < args.size()) {
      QString error;
      if (!SquidFormat::compile(args[++i], &options.format, &error)) {
        warn(QStringLiteral("--format: %1").arg(error));
        return 2;
      }
    } else if (a == QLatin1String("--")) {
      files << args.mid(i + 1);
      break;
    } else if (a.startsWith('-') && a.size() > 1) {
      return usageError(kImportSquid);
    } else {
      files << a;
    }
  }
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
    return 1;
  }
}

}  // namespace

}  // namespace qiv::cli
