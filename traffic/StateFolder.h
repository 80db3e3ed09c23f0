#pragma once

#include <QString>

namespace qiv::traffic {

// The state folder $XDG_STATE_HOME/qiv/ (normally ~/.local/state/qiv/),
// created when missing; empty when it cannot be made.
QString stateDir();

}  // namespace qiv::traffic
