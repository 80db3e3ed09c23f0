#pragma once

#include <QString>

#include "store/Prompter.h"

namespace qiv {

// Where an initialisation reads and writes; empty paths mean the data
// folder's qiv.db and default.ini.
struct InitLocations {
  QString databasePath;
  QString configPath;
};

// Rebuilds the configuration from the configuration file: empties groups,
// emails, timezone and IPZone, removes the settings sections "startup", "end"
// and "system" that hold their marker keys, then hands every key line to
// ProcessKey, committing each row on its own. Every message goes through the
// prompter. True when the run went through the whole file (messages about
// single lines included); false when it could not start or ended early. A file
// that cannot be read changes nothing.
bool init(Prompter& prompter, const InitLocations& where = {});

}  // namespace qiv
