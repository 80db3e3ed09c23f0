#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#include "app/Mainfrm.h"
#include "gui/ui/MessageBoxPrompter.h"
#include "gui/ui/QtChinese.h"
#include "gui/ui/QueryProgress.h"
#include "store/DataFolder.h"

namespace {

// The options of Qt itself (QGuiApplication, QApplication and the X11
// platform), so that a mistyped option is told before Qt is asked for a window
// system: without a display Qt gives up with an abort, not with the usage.
const char* const kQtValueOptions[] = {"platform",      "platformpluginpath",
                                       "platformtheme", "plugin",
                                       "qmljsdebugger", "qwindowgeometry",
                                       "qwindowicon",   "qwindowtitle",
                                       "session",       "display",
                                       "geometry",      "style",
                                       "stylesheet",    "name",
                                       "title",         "visual"};
const char* const kQtFlags[] = {"reverse", "widgetcount", "sync", "nograb", "dograb"};

QCommandLineParser& addOptions(QCommandLineParser& parser) {
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
  parser.addOption(QCommandLineOption(QStringLiteral("version")));
  for (const char* name : kQtValueOptions) {
    parser.addOption(
        QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("VALUE")));
  }
  for (const char* name : kQtFlags) parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
  return parser;
}

const char* const kHelp =
    "usage: qivbill [--help | --version] [Qt options such as -platform NAME]\n"
    "\n"
    "qivbill, the proxy billing system qiv: the main window over the data folder\n"
    "~/.local/share/qiv and the settings in ~/.config/qiv (see qivbill(1)).\n";

int usageError(const QString& error) {
  std::fprintf(stderr, "qivbill: %s\n%s", qUtf8Printable(error), kHelp);
  return 2;
}

// Whether Qt can be expected to find a window system: a display, or a
// platform named on the command line or in QT_QPA_PLATFORM.
bool haveWindowSystem(const QCommandLineParser& parser) {
  if (parser.isSet(QStringLiteral("platform")) || parser.isSet(QStringLiteral("display"))) {
    return true;
  }
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!qEnvironmentVariableIsEmpty(name)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments are checked before the window system is asked for, so
  // --help, --version and a usage error work without a display.
  {
    QStringList raw;
    for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser early;
    if (!addOptions(early).parse(raw)) return usageError(early.errorText());
    if (early.isSet(QStringLiteral("help"))) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (early.isSet(QStringLiteral("version"))) {
      std::printf("qivbill %s\n", QIV_VERSION);
      return 0;
    }
    if (!early.positionalArguments().isEmpty()) {
      return usageError(QStringLiteral("no arguments are taken"));
    }
    if (!haveWindowSystem(early)) {
      std::fputs(
          "qivbill: no display: neither DISPLAY nor WAYLAND_DISPLAY is set; start it in a "
          "desktop session (qivctl works without one)\n",
          stderr);
      return 1;
    }
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("qiv"));
  QApplication::setApplicationVersion(QStringLiteral(QIV_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("qivbill"));
  QApplication::setWindowIcon(qiv::Mainfrm::programIcon());

  // The message boxes' standard buttons in Chinese (是/否, 确定/取消). Without
  // Qt's translation file they keep the English words; that is no reason
  // not to start.
  if (!qiv::ui::installQtChinese()) {
    std::fprintf(stderr, "qivbill: %s not found, the standard buttons stay in English\n",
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
