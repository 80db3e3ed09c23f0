#pragma once

#include <QString>

namespace qiv {

// A configuration line that ends the initialisation: its message (with the
// line number) is shown and the run stops there, changing nothing.
struct ConfigStop {
  QString message;
};

}  // namespace qiv
