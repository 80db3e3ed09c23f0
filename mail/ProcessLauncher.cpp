/*
 * Starts a detached process and reports only whether it started, not how it ends.
 */
#include "mail/ProcessLauncher.h"

#include <QProcess>

namespace qiv {

bool ProcessLauncher::start(const QString& program, const QStringList& arguments,
                            const QString& workingDirectory) {
  return QProcess::startDetached(program, arguments, workingDirectory);
}

}  // namespace qiv
