#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/Command.h"
#include "store/DataFolder.h"
#include "store/StderrPrompter.h"

namespace qiv::cli {

namespace {

std::vector<Command>& commands() {
  static std::vector<Command> list;
  return list;
}

void printHelp(FILE* out) {
  std::fprintf(out,
               "qivctl - the command-line companion of the qiv billing system\n"
               "\n"
               "usage: qivctl COMMAND [ARGUMENTS]\n"
               "       qivctl --help | --version\n"
               "\n"
               "commands:\n");
  auto list = commands();
  std::sort(list.begin(), list.end(),
            [](const Command& a, const Command& b) { return qstrcmp(a.name, b.name) < 0; });
  for (const Command& c : list) {
    std::fprintf(out, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
  }
  std::fprintf(out,
               "\nIt works on the same data folder and settings as qiv "
               "(~/.local/share/qiv and ~/.config/qiv).\n");
}

}  // namespace

void registerCommand(const Command& command) { commands().push_back(command); }

int usageError(const Command& command) {
  std::fprintf(stderr, "usage: qivctl %s %s\n", command.name, command.usage);
  return 2;
}

}  // namespace qiv::cli

int main(int argc, char** argv) {
  using namespace qiv::cli;
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("qiv"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QIV_VERSION));
  QStringList args = QCoreApplication::arguments().mid(1);

  if (args.isEmpty()) {
    std::fprintf(stderr, "usage: qivctl COMMAND [ARGUMENTS] (see qivctl --help)\n");
    return 2;
  }
  const QString name = args.takeFirst();
  if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
    printHelp(stdout);
    return 0;
  }
  if (name == QLatin1String("--version")) {
    std::printf("qivctl %s\n", QIV_VERSION);
    return 0;
  }
  for (const Command& c : commands()) {
    if (name == QLatin1String(c.name)) {
      qiv::StderrPrompter prompter;
      qiv::setPrompter(&prompter);
      if (!qiv::prepareDataFolder(prompter)) return 1;
      return c.run(args);
    }
  }
  std::fprintf(stderr, "qivctl: unknown command '%s'\nusage: qivctl COMMAND [ARGUMENTS] (see qivctl --help)\n",
               qPrintable(name));
  return 2;
}
