#pragma once

#include "store/Error.h"

namespace qiv::cli {

// The exit statuses of qivctl's commands (man/qivctl.1, EXIT STATUS). A
// command made of others ends with the status of the one that failed.
enum class ExitStatus : int {
  Ok = 0,
  Failed = 1,           // the job failed, wholly or in part; a message says which part
  Usage = 2,            // an unknown command or option, a missing value, wrong arguments
  NothingToBill = 3,    // bill: the log is empty, nothing matched or nothing could be charged
  DatabaseTrouble = 4,  // the database could not be used (or, for some, the log store)
  RejectedKept = 5,     // import: done, with rejected lines kept for a retry
};

// The status of an error that ended a command: Failed, or DatabaseTrouble
// for trouble with the database file.
inline ExitStatus exitStatusOf(const Error& e) { return static_cast<ExitStatus>(e.exitStatus()); }

}  // namespace qiv::cli
