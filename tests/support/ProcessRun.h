#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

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
// inChild, when given, runs in the child just before the program starts
// (between fork and exec: only calls that are safe there).
ProcessResult runProcess(const QString& program, const QStringList& args,
                         const QString& workDir = {}, int timeoutMs = 60000,
                         const std::function<void()>& inChild = {});

}  // namespace qiv::test
