/*
 * A launcher for tests: start() appends program, arguments and working directory to a public list
 * in call order and answers with a preset flag, true by default.
 */
#pragma once

#include <QList>

#include "mail/Launcher.h"

namespace qiv::test {

// Records every start instead of starting anything.
class RecordingLauncher final : public Launcher {
 public:
  struct Start {
    QString program;
    QStringList arguments;
    QString workingDirectory;
  };
  bool start(const QString& program, const QStringList& arguments,
             const QString& workingDirectory) override {
    starts.append({program, arguments, workingDirectory});
    return succeed;
  }
  QList<Start> starts;
  bool succeed = true;
};

}  // namespace qiv::test
