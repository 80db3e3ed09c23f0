#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#include "app/Mainfrm.h"
#include "store/DataFolder.h"
#include "ui/MessageBoxPrompter.h"
#include "ui/QtChinese.h"
#include "ui/QueryProgress.h"

namespace {

QCommandLineParser& addOptions(QCommandLineParser& parser) {
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
  parser.addOption(QCommandLineOption(QStringLiteral("version")));
  return parser;
}

const char* const kHelp =
    "usage: qiv [--help | --version] [Qt options such as -platform NAME]\n"
    "\n"
    "qiv, the proxy billing system: the main window over the data folder\n"
    "~/.local/share/qiv and the settings in ~/.config/qiv (see qiv(1)).\n";

}  // namespace

int main(int argc, char** argv) {
  // --help and --version answer before the window system is asked for, so
  // they work without a display; Qt's own options are only known later.
  {
    QStringList raw;
    for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser early;
    addOptions(early).parse(raw);
    if (early.isSet(QStringLiteral("help"))) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (early.isSet(QStringLiteral("version"))) {
      std::printf("qiv %s\n", QIV_VERSION);
      return 0;
    }
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("qiv"));
  QApplication::setApplicationVersion(QStringLiteral(QIV_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("qiv"));
  QApplication::setWindowIcon(qiv::Mainfrm::programIcon());
  QCommandLineParser parser;
  if (!addOptions(parser).parse(QApplication::arguments()) ||
      !parser.positionalArguments().isEmpty()) {
    const QString error = parser.errorText().isEmpty() ? QStringLiteral("no arguments are taken")
                                                       : parser.errorText();
    std::fprintf(stderr, "qiv: %s\n%s", qUtf8Printable(error), kHelp);
    return 2;
  }

  // The message boxes' standard buttons in Chinese (是/否, 确定/取消). Without
  // Qt's translation file they keep the English words; that is no reason
  // not to start.
  if (!qiv::ui::installQtChinese()) {
    std::fprintf(stderr, "qiv: %s not found, the standard buttons stay in English\n",
                 qUtf8Printable(qiv::ui::qtChineseFile()));
  }

  qiv::ui::MessageBoxPrompter prompter;
  qiv::setPrompter(&prompter);
  // A long sort or filter in a grid window offers a cancel button.
  qiv::ui::QueryProgress queryProgress;
  qiv::setQueryWaitHook(&queryProgress);

  if (!qiv::prepareDataFolder(prompter)) return 1;

  qiv::Mainfrm w;
  w.Load();
  return app.exec();
}
