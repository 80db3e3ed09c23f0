#include "traffic/StateFolder.h"

#include <QDir>
#include <QFileInfo>

namespace qiv::traffic {

QString stateDir() {
  // Qt 6.4 has no state location of its own: the XDG rule, a relative value
  // being ignored as the base directory specification says.
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  if (base.isEmpty() || QFileInfo(base).isRelative()) {
    base = QDir::homePath() + QStringLiteral("/.local/state");
  }
  QString dir = base + QStringLiteral("/qiv");
  if (!QDir().mkpath(dir)) return {};
  return dir;
}

}  // namespace qiv::traffic
