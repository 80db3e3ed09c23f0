#include "store/DataFolder.h"

#include <QFileInfo>

#include "store/Database.h"
#include "store/ExampleConfig.h"
#include "store/Paths.h"
#include "store/WholeFile.h"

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
    // Whole or not at all: half an example would load as a configuration.
    written = saveWholeFile(config, exampleConfig()) == WholeFile::Saved;
  }
  return true;
}

}  // namespace qiv
