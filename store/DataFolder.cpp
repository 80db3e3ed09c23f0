#include "store/DataFolder.h"

#include <QFileInfo>
#include <QSaveFile>

#include "store/Database.h"
#include "store/ExampleConfig.h"
#include "store/Paths.h"

namespace qiv {

namespace {

bool written = false;

}  // namespace

bool exampleConfigWritten() { return written; }

bool prepareDataFolder(Prompter& prompter) {
  try {
    Database::open(paths::databasePath());
  } catch (const DbError& e) {
    prompter.message(e.report(), QStringLiteral("错误"), Prompter::Icon::Exclamation);
    return false;
  }
  // A new user can initialise right away from the example. Should writing it
  // fail, the initialisation names the missing file when it is asked for.
  const QString config = paths::configFilePath();
  if (!QFileInfo::exists(config)) {
    // Unbuffered, and the count checked: a write cut short (a full disk) is
    // no error to Qt, and half an example would load as a configuration.
    QSaveFile f(config);
    const QByteArray example = exampleConfig();
    if (f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
      if (f.write(example) == example.size()) {
        written = f.commit();
      } else {
        f.cancelWriting();
      }
    }
  }
  return true;
}

}  // namespace qiv
