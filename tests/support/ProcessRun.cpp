/*
 * Runs one program until it ends or its time is up, and returns its exit code and output as bytes
 * and text.
 */
#include "tests/support/ProcessRun.h"

#include <QProcess>

namespace qiv::test {

ProcessResult runProcess(const QString& program, const QStringList& args, const QString& workDir,
                         int timeoutMs, const std::function<void()>& inChild) {
  QProcess p;
  if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
  if (inChild) p.setChildProcessModifier(inChild);
  p.start(program, args);
  ProcessResult r;
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    // Waits for the killed child to end before p is destroyed.
    p.waitForFinished();
    r.errBytes = "timed out";
  } else {
    // After a crash status stays -1, but the output is still collected.
    if (p.exitStatus() == QProcess::NormalExit) r.status = p.exitCode();
    r.outBytes = p.readAllStandardOutput();
    r.errBytes = p.readAllStandardError();
  }
  r.out = QString::fromUtf8(r.outBytes);
  r.err = QString::fromUtf8(r.errBytes);
  return r;
}

}  // namespace qiv::test
