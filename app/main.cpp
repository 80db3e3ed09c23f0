#include <QApplication>

#include "app/Mainfrm.h"
#include "store/DataFolder.h"
#include "ui/MessageBoxPrompter.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("qiv"));
  qiv::ui::MessageBoxPrompter prompter;
  qiv::setPrompter(&prompter);

  if (!qiv::prepareDataFolder(prompter)) return 1;

  qiv::Mainfrm w;
  w.Load();
  return app.exec();
}
