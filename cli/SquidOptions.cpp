// The options that say how a Squid log is read, shared by the names of the
// import command.
#include "cli/SquidOptions.h"

#include "import/Ipv4.h"
#include "store/Settings.h"

namespace qiv::cli {

namespace {

// Accepts the text only when the part parseIpv4 hands back in dotted is as long as the whole
// input, so an address with something left over is refused.
bool isDottedIpv4(const QString& text) {
  // Named, not a temporary, because the string_view given to the parser points into these bytes.
  const QByteArray bytes = text.toUtf8();
  std::string_view dotted;
  return parseIpv4(std::string_view(bytes.constData(), size_t(bytes.size())), &dotted) &&
         dotted.size() == size_t(bytes.size());
}

// An option given on the command line, else the setting of the same name in
// the section "import", else the default. Nothing when the value is not one
// of the choices (reported).
std::optional<QString> choice(const Args& args, const char* name, const QStringList& choices,
                              const SquidWarn& warn) {
  QString value;
  QString from;
  if (args.isSet(name)) {
    value = args.value(name);
    from = QStringLiteral("--%1").arg(QLatin1String(name));
  } else {
    // The first choice doubles as the default, so the order of the list passed in matters: "keep"
    // comes first in both calls below.
    value = ReadSetting(QStringLiteral("qiv"), QStringLiteral("import"), QLatin1String(name),
                        choices.front());
    from = QStringLiteral("the setting import %1").arg(QLatin1String(name));
  }
  if (!choices.contains(value)) {
    // All three texts go into one arg() call, which fills the places in a single pass, so a value
    // that itself holds "%1" is printed as typed. For --user-case=Lower the line reads
    // "--user-case must be keep|lower, not 'Lower'", since contains() minds case.
    warn(QStringLiteral("%1 must be %2, not '%3'").arg(from, choices.join('|'), value));
    return std::nullopt;
  }
  return value;
}

}  // namespace

const std::vector<Option>& squidLogOptions() {
  // Built on the first call and shared from then on. importOptions copies the entries, whose
  // pointers stay good because they point to string literals.
  static const std::vector<Option> options = {
      {"utc", "", "store the times in UTC, not in the machine's time zone"},
      {"user-from-address", "",
       "a line without a user name is charged to its client "
       "address"},
      {"no-server-address", "ADDR",
       "the address stored for a line without a server "
       "address"},
      {"cache-hits", "skip|ADDR", "cache hits skipped, or stored with this address"},
      {"parent-as", "skip|ADDR|keep",
       "lines through a parent proxy: skipped, stored "
       "with this address, or with the parent's"},
      {"user-case", "keep|lower", "user names as logged or in lower case"},
      {"user-realm", "keep|strip", "CORP\\alice and alice@CORP as logged, or as alice"},
      {"format", "LOGFORMAT", "the Squid logformat of the files"}};
  return options;
}

// Works on a local object and moves it to *out only at the end, so a failing return leaves the
// caller's options untouched. A bad value gives Usage, even one that came from the settings;
// Failed is kept for a SettingsError.
ExitStatus readSquidOptions(const Args& args, SquidImportOptions* out, const SquidWarn& warn) {
  SquidImportOptions options;
  options.utc = args.isSet("utc");
  options.userFromAddress = args.isSet("user-from-address");
  if (args.isSet("no-server-address")) {
    options.noServerAddress = args.value("no-server-address");
    if (!isDottedIpv4(options.noServerAddress)) {
      warn(QStringLiteral("--no-server-address needs a dotted IPv4 address, not '%1'")
               .arg(options.noServerAddress));
      return ExitStatus::Usage;
    }
  }
  // cacheHitAddress is filled only along with Choice::Address; without the option both keep the
  // defaults of SquidImportOptions.
  if (args.isSet("cache-hits")) {
    const QString v = args.value("cache-hits");
    if (v == QLatin1String("skip")) {
      options.cacheHits = SquidImportOptions::Choice::Skip;
    } else if (isDottedIpv4(v)) {
      options.cacheHits = SquidImportOptions::Choice::Address;
      options.cacheHitAddress = v;
    } else {
      warn(QStringLiteral("--cache-hits needs skip or a dotted IPv4 address, not '%1'").arg(v));
      return ExitStatus::Usage;
    }
  }
  if (args.isSet("parent-as")) {
    const QString v = args.value("parent-as");
    if (v == QLatin1String("skip")) {
      options.parentAs = SquidImportOptions::Choice::Skip;
    } else if (v == QLatin1String("keep")) {
      options.parentAs = SquidImportOptions::Choice::Keep;
    } else if (isDottedIpv4(v)) {
      options.parentAs = SquidImportOptions::Choice::Address;
      options.parentAddress = v;
    } else {
      warn(
          QStringLiteral("--parent-as needs skip, keep or a dotted IPv4 address, not '%1'").arg(v));
      return ExitStatus::Usage;
    }
  }
  try {
    // Both are read before either is tested, so two bad values are both reported in one run.
    const auto userCase = choice(args, "user-case", {"keep", "lower"}, warn);
    const auto userRealm = choice(args, "user-realm", {"keep", "strip"}, warn);
    if (!userCase || !userRealm) return ExitStatus::Usage;
    options.userLower = *userCase == QLatin1String("lower");
    options.stripRealm = *userRealm == QLatin1String("strip");
  } catch (const SettingsError& e) {
    warn(e.message());
    return ExitStatus::Failed;
  }
  if (args.isSet("format")) {
    QString error;
    if (!SquidFormat::compile(args.value("format"), &options.format, &error)) {
      warn(QStringLiteral("--format: %1").arg(error));
      return ExitStatus::Usage;
    }
  }
  *out = std::move(options);
  return ExitStatus::Ok;
}

}  // namespace qiv::cli
