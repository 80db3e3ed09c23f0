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

enum class InitOutcome {
  Completed,        // through the whole file (messages about single lines included)
  Stopped,          // the file could not be read, or a value ended the run
  DatabaseTrouble,  // the database could not be used (DbError::isDatabaseTrouble)
};

// Rebuilds the configuration from the configuration file: empties groups,
// emails, timezone and IPZone, removes the settings sections "startup", "end"
// and "system" that hold their marker keys, then hands every key line to
// ProcessKey. The whole run is one transaction over the four tables and the
// three settings sections: a run that does not complete changes nothing, and
// its last message says so. Every message goes through the prompter, in file
// order, once the database is released.
InitOutcome initialise(Prompter& prompter, const InitLocations& where = {});

// True when the run completed.
bool init(Prompter& prompter, const InitLocations& where = {});

}  // namespace qiv
