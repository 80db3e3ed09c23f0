#include "store/DataFolder.h"

#include "store/Database.h"
#include "store/Paths.h"

namespace qiv {

bool prepareDataFolder(Prompter& prompter) {
  try {
    Database::open(paths::databasePath());
  } catch (const DbError& e) {
    prompter.message(e.report(), QStringLiteral("错误"), Prompter::Icon::Exclamation);
    return false;
  }
  return true;
}

}  // namespace qiv
