#pragma once

#include <QString>

#include "store/Error.h"

namespace qiv {

// A configuration line that ends the initialisation: its message (with the
// line number) is shown and the run stops there, changing nothing.
class ConfigStop : public Error {
 public:
  explicit ConfigStop(const QString& message) : Error(message) {}
};

}  // namespace qiv
