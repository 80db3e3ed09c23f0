#pragma once

#include "store/Prompter.h"

namespace qiv {

// Creates the data folder and the database (with its schema) when missing,
// and reports a database that cannot be used. False when the program cannot go on.
bool prepareDataFolder(Prompter& prompter);

// True when prepareDataFolder() wrote the example default.ini in this run,
// there being none.
bool exampleConfigWritten();

}  // namespace qiv
