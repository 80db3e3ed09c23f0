/*
 * Starts qivctl and carries one command from the raw arguments to an exit status. Commands
 * register themselves in a shared table before main runs; main then picks the kind of Qt
 * application and hands over to a two-step parse. The first step reads the global options up to
 * the command's name, and the second reads the rest with that command's own options. Folder paths,
 * the prompter and the data folder are set up between parsing and running, because commands rely
 * on them. Errors that a command does not catch are turned into a message and a status at one
 * place around the call.
 */
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "accounts/BillValues.h"
#include "cli/Command.h"
#include "cli/Fonts.h"
#include "store/DataFolder.h"
#include "store/Error.h"
#include "store/Paths.h"
#include "store/StderrPrompter.h"

namespace qiv::cli {

namespace {

// The list is a static inside the function because registration happens during static
// initialisation, whose order across source files is not fixed. It is created on the first call,
// whichever file that comes from; a plain global might not exist yet.
std::vector<Command>& commands() {
  static std::vector<Command> list;
  return list;
}

// The match is exact, including letter case. The pointer leads into the vector's storage, so it
// holds only while no further command is registered.
const Command* findCommand(const QString& name) {
  for (const Command& c : commands()) {
    if (name == QLatin1String(c.name)) return &c;
  }
  return nullptr;
}

// Uses fputs rather than a printf format, so a percent sign in a message or help text is printed
// as it stands.
void print(FILE* out, const QString& text) { std::fputs(qUtf8Printable(text), out); }

}  // namespace

// The edge: an error a command does not handle itself ends it here, with its
// line on standard error and its exit status.
ExitStatus runAtEdge(const Command& c, const QCommandLineParser& parser) {
  try {
    // Only qiv's Error and its subclasses are turned into a status here; other exception types
    // pass through.
    return c.run(Args(c, parser));
  } catch (const Error& e) {
    print(stderr, e.line() + QLatin1Char('\n'));
    return exitStatusOf(e);
  }
}

namespace {

QString optionSynopsis(const Option& o) {
  QString s = QStringLiteral("--") + QLatin1String(o.name);
  // An empty valueName marks a flag: purge's yes becomes "--yes", while its before becomes
  // "--before DATE".
  if (*o.valueName) s += QLatin1Char(' ') + QString::fromUtf8(o.valueName);
  return s;
}

// "  --sort TEXT      help", the help column lined up.
QString optionTable(const std::vector<std::pair<QString, QString>>& rows) {
  // The widest left cell sets the column. In the global help that is "--config-dir DIR" with 16
  // characters, so each help text starts after 2 + 16 + 2 = 20 characters.
  qsizetype width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  QString text;
  for (const auto& r : rows) {
    text += QStringLiteral("  ") + r.first.leftJustified(width + 2) + r.second + '\n';
  }
  return text;
}

// "report [--sort TEXT] ...": the name and the usage text.
QString usageLine(const Command& c) {
  const QString usage = usageText(c);
  // The separate case for an empty usage text avoids a trailing space after the name.
  return usage.isEmpty() ? QLatin1String(c.name) : QLatin1String(c.name) + ' ' + usage;
}

const char* const kGlobalUsage =
    "usage: qivctl [--data-dir DIR] [--config-dir DIR] [--state-dir DIR] COMMAND [ARGUMENTS]\n"
    "       qivctl --help | --version | COMMAND --help\n";

void printHelp() {
  QString text =
      QStringLiteral("qivctl - the command-line companion of the qiv billing system\n\n");
  text += QLatin1String(kGlobalUsage);
  text += QStringLiteral("\ncommands:\n");
  // Sorts a copy, since registration order depends on how the program was linked; the table itself
  // and pointers into it stay untouched.
  auto list = commands();
  std::sort(list.begin(), list.end(),
            [](const Command& a, const Command& b) { return qstrcmp(a.name, b.name) < 0; });
  for (const Command& c : list) {
    text += QStringLiteral("  %1\n      %2\n").arg(usageLine(c), QString::fromUtf8(c.summary));
  }
  text += QStringLiteral("\noptions (before the command):\n");
  text += optionTable({
      {QStringLiteral("--data-dir DIR"),
       QStringLiteral("the data folder (qiv.db, default.ini) instead of ~/.local/share/qiv")},
      {QStringLiteral("--config-dir DIR"),
       QStringLiteral("the settings folder (settings.ini) instead of ~/.config/qiv")},
      {QStringLiteral("--state-dir DIR"),
       QStringLiteral("the state folder (sent-bills, mail.log, traffic.html) instead of the "
                      "data folder's state/")},
      {QStringLiteral("-h, --help"), QStringLiteral("print this help")},
      {QStringLiteral("--version"), QStringLiteral("print \"qivctl VERSION\"")},
  });
  text += QStringLiteral(
      "\nexit status: 0 done, 1 the job failed (a message says which part), 2 usage error;\n"
      "some commands name further statuses in their help.\n");
  print(stdout, text);
}

void printCommandHelp(const Command& c) {
  QString text =
      QStringLiteral("usage: qivctl %1\n\n%2\n").arg(usageLine(c), QString::fromUtf8(c.summary));
  std::vector<std::pair<QString, QString>> rows;
  for (const Option& o : c.options) rows.emplace_back(optionSynopsis(o), QString::fromUtf8(o.help));
  rows.emplace_back(QStringLiteral("-h, --help"), QStringLiteral("print this help"));
  text += QStringLiteral("\noptions:\n") + optionTable(rows);
  print(stdout, text);
}

ExitStatus globalUsageError(const QString& message) {
  if (!message.isEmpty()) print(stderr, QStringLiteral("qivctl: %1\n").arg(message));
  std::fprintf(stderr, "usage: qivctl COMMAND [ARGUMENTS] (see qivctl --help)\n");
  return ExitStatus::Usage;
}

// Shared by the global parser and each command's parser, so that both know the same two names.
// Help is printed by runQivctl after a test of this option, not by Qt.
QCommandLineOption helpOption() {
  return QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
}

void addCommandOptions(const Command& c, QCommandLineParser& parser) {
  // Makes -sort mean the same as --sort instead of a cluster of one-letter options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  // With this mode the first plain word ends the options, so in "setting set SECTION KEY -5" the
  // -5 arrives as a value and not as an unknown option.
  if (c.optionsBeforeArguments) {
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
  }
  parser.addOption(helpOption());
  for (const Option& o : c.options) {
    // Qt treats an option with an empty value name as a flag that takes no value, the same
    // convention optionSynopsis prints.
    parser.addOption(QCommandLineOption(QString::fromUtf8(o.name), QString::fromUtf8(o.help),
                                        QString::fromUtf8(o.valueName)));
  }
}

bool parseCommand(const Command& c, const QStringList& args, QCommandLineParser& parser) {
  addCommandOptions(c, parser);
  // QCommandLineParser skips the first list entry as the program name, so one is put in front;
  // without it the first real argument would be lost. parse, unlike process, returns on an error
  // and lets the caller choose the status.
  return parser.parse(QStringList{QStringLiteral("qivctl ") + QLatin1String(c.name)} + args);
}

}  // namespace

void registerCommand(const Command& command) { commands().push_back(command); }

// Runs a command by name from inside the program. It installs no prompter, prepares no data folder
// and does not act on --help, so whoever calls it must have done the setup the command needs.
ExitStatus runCommand(const char* name, const QStringList& args) {
  const Command* c = findCommand(QLatin1String(name));
  if (!c) return globalUsageError(QStringLiteral("unknown command '%1'").arg(QLatin1String(name)));
  QCommandLineParser parser;
  if (!parseCommand(*c, args, parser)) return usageError(*c, parser.errorText());
  return runAtEdge(*c, parser);
}

// Options come first, each in brackets, then the arguments. For purge this gives "[--before DATE]
// [--yes] [--log-store URL]".
QString usageText(const Command& command) {
  QStringList parts;
  for (const Option& o : command.options) parts << QLatin1Char('[') + optionSynopsis(o) + ']';
  if (*command.arguments) parts << QString::fromUtf8(command.arguments);
  return parts.join(QLatin1Char(' '));
}

ExitStatus usageError(const Command& command) {
  print(stderr, QStringLiteral("usage: qivctl %1\n").arg(usageLine(command)));
  return ExitStatus::Usage;
}

ExitStatus usageError(const Command& command, const QString& message) {
  print(stderr, QStringLiteral("qivctl %1: %2\n").arg(QLatin1String(command.name), message));
  return usageError(command);
}

}  // namespace qiv::cli

namespace {

// The global options, then the command, once the application is made.
qiv::cli::ExitStatus runQivctl() {
  using namespace qiv::cli;
  // The global options end at the command's name; what follows is the command's.
  QCommandLineParser global;
  global.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  // Without this mode the global parser would try to read the command's own options and reject
  // them as unknown.
  global.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
  const QCommandLineOption dataDir(QStringLiteral("data-dir"), {}, QStringLiteral("DIR"));
  const QCommandLineOption configDir(QStringLiteral("config-dir"), {}, QStringLiteral("DIR"));
  const QCommandLineOption stateDir(QStringLiteral("state-dir"), {}, QStringLiteral("DIR"));
  const QCommandLineOption version(QStringLiteral("version"));
  global.addOptions({dataDir, configDir, stateDir, version, helpOption()});
  if (!global.parse(QCoreApplication::arguments())) return globalUsageError(global.errorText());
  // Help and version are answered before a command is looked for, so they work without one and
  // touch no folder.
  if (global.isSet(QStringLiteral("help"))) {
    printHelp();
    return ExitStatus::Ok;
  }
  if (global.isSet(version)) {
    std::printf("qivctl %s\n", QIV_VERSION);
    return ExitStatus::Ok;
  }
  QStringList rest = global.positionalArguments();
  if (rest.isEmpty()) return globalUsageError({});
  const QString name = rest.takeFirst();
  const Command* c = findCommand(name);
  if (!c) return globalUsageError(QStringLiteral("unknown command '%1'").arg(name));

  // The loop holds pointers to the option objects themselves, so comparing addresses below tells
  // which folder is being set.
  for (const QCommandLineOption* o : {&dataDir, &configDir, &stateDir}) {
    if (!global.isSet(*o)) continue;
    const QString dir = global.value(*o);
    // An empty path must be refused here, because QDir would take it as the current directory.
    if (dir.isEmpty()) {
      return globalUsageError(QStringLiteral("--%1 needs a folder").arg(o->names().first()));
    }
    // A relative folder is resolved now, against the directory qivctl was started in.
    const QString absolute = QDir(dir).absolutePath();
    if (o == &dataDir) {
      qiv::paths::setDataDir(absolute);
    } else if (o == &stateDir) {
      qiv::paths::setStateDir(absolute);
    } else {
      qiv::paths::setConfigDir(absolute);
    }
  }

  QCommandLineParser parser;
  if (!parseCommand(*c, rest, parser)) return usageError(*c, parser.errorText());
  // Tested after a successful parse but before the data folder is prepared, so a command's help
  // needs no usable database.
  if (parser.isSet(QStringLiteral("help"))) {
    printCommandHelp(*c);
    return ExitStatus::Ok;
  }

  // setPrompter is given the address of this local, which therefore has to live until the command
  // has finished; it does, as runAtEdge is called in the same scope.
  qiv::StderrPrompter prompter;
  qiv::setPrompter(&prompter);
  // A database that cannot be used is database trouble.
  if (c->usesDatabase && !qiv::prepareDataFolder(prompter)) return ExitStatus::DatabaseTrouble;
  return runAtEdge(*c, parser);
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<QCoreApplication> app;
  if (qiv::cli::needsFonts(argc, argv)) {
    // Qt reads this variable while the QGuiApplication is constructed, so it must be set first.
    // The offscreen platform lets a PDF be written without a display, and it replaces a value
    // already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QGuiApplication>(argc, argv);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  QCoreApplication::setApplicationName(QStringLiteral("qiv"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QIV_VERSION));
  qiv::accounts::installMemberBillValues();
  // runQivctl reads its arguments from the application object, so app must stay alive until it
  // returns.
  return static_cast<int>(runQivctl());
}
