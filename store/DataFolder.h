#pragma once

#include "store/Prompter.h"

namespace qiv {

// Creates the data folder and the database (with its schema) when missing,
// and reports a database that cannot be used. False when the program cannot go on.
bool prepareDataFolder(Prompter& prompter);

}  // namespace qiv
