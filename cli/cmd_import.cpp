// qivctl import: appends the new lines of Squid access logs to the log store,
// qiv.db's proxy table or the shared PostgreSQL one.
#include <cstdio>

#include "cli/Command.h"
#include "import/Ipv4.h"
#include "import/SquidImporter.h"
#include "logstore/LogStoreUrl.h"
#include "logstore/PgConnection.h"
#include "logstore/PgImporter.h"
#include "store/Database.h"
#include "store/Paths.h"

namespace qiv::cli {

namespace {

int runImport(const QStringList& args);

const Command kImport{
    "import",
    "[--log-store URL] [--proxy-name NAME] [--batch-lines N] [--utc] [--user-from-address] "
    "[--no-server-address ADDR] [--format LOGFORMAT] FILE...",
    "append the new lines of Squid access logs to the log store (the setting system/LogStore, "
    "or --log-store: sqlite or a postgresql:// URI), each proxy's progress kept in the store",
    runImport};

const CommandRegistrar reg(kImport);

void warn(const QString& text) { std::fprintf(stderr, "import: %s\n", qUtf8Printable(text)); }

int printResults(const std::vector<SquidFileResult>& results) {
  bool failed = false;
  for (const SquidFileResult& r : results) {
    if (r.error.isEmpty()) {
      std::printf("%s\n", qUtf8Printable(r.summary()));
    } else {
      warn(r.summary());
      failed = true;
    }
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}

int runImport(const QStringList& args) {
  SquidImportOptions options;
  QStringList files;
  std::optional<QString> store;
  QString proxyName = PgImporter::defaultProxyName();
  qint64 batchLines = PgImporter::kDefaultBatchLines;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == QLatin1String("--utc")) {
      options.utc = true;
    } else if (a == QLatin1String("--user-from-address")) {
      options.userFromAddress = true;
    } else if (a == QLatin1String("--log-store") && hasValue) {
      store = args[++i];
    } else if (a == QLatin1String("--proxy-name") && hasValue) {
      proxyName = args[++i];
      if (proxyName.trimmed().isEmpty()) {
        warn(QStringLiteral("--proxy-name needs a name"));
        return 2;
      }
    } else if (a == QLatin1String("--batch-lines") && hasValue) {
      bool ok = false;
      batchLines = args[++i].toLongLong(&ok);
      if (!ok || batchLines < 1) {
        warn(QStringLiteral("--batch-lines needs a whole number above 0, not '%1'").arg(args[i]));
        return 2;
      }
    } else if (a == QLatin1String("--no-server-address") && hasValue) {
      options.noServerAddress = args[++i];
      const QByteArray text = options.noServerAddress.toUtf8();
      std::string_view dotted;
      if (!parseIpv4(std::string_view(text.constData(), size_t(text.size())), &dotted) ||
          dotted.size() != size_t(text.size())) {
        warn(QStringLiteral("--no-server-address needs a dotted IPv4 address, not '%1'")
                 .arg(options.noServerAddress));
        return 2;
      }
    } else if (a == QLatin1String("--format") && hasValue) {
      QString error;
      if (!SquidFormat::compile(args[++i], &options.format, &error)) {
        warn(QStringLiteral("--format: %1").arg(error));
        return 2;
      }
    } else if (a == QLatin1String("--")) {
      files << args.mid(i + 1);
      break;
    } else if (a.startsWith('-') && a.size() > 1) {
      return usageError(kImport);
    } else {
      files << a;
    }
  }
  if (files.isEmpty()) return usageError(kImport);

  QString error;
  const auto target = configuredLogStore(store, &error);
  if (!target) {
    warn(error);
    return store ? 2 : 1;
  }
  if (!target->postgres) {
    try {
      Database db = Database::open(paths::databasePath());
      SquidImporter importer(db, options, warn);
      return printResults(importer.run(files));
    } catch (const DbError& e) {
      warn(e.report(QStringLiteral("错误:")));
      return 1;
    }
  }
  try {
    // The lines are read exactly as for qiv.db; the parser's own database is
    // a private one in memory that nothing is written to.
    Database none = Database::open(QStringLiteral(":memory:"));
    SquidImporter parser(none, options, warn);
    PgConnection c = PgConnection::open(target->url);
    PgImporter importer(c, parser, proxyName, warn);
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
