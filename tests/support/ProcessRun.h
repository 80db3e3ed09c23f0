#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qiv::test {

// What a program run to its end left behind.
struct ProcessResult {
  int status = -1;  // the exit code; -1 when it crashed, could not start or timed out
  QByteArray outBytes;
  QByteArray errBytes;
  QString out;  // the same, read as UTF-8
  QString err;
};

// Runs a program with the test's environment (its XDG folders included).
ProcessResult runProcess(const QString& program, const QStringList& args,
                         const QString& workDir = {}, int timeoutMs = 60000);

}  // namespace qiv::test
