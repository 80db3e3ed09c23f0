#pragma once

#include <QString>
#include <QStringList>

namespace qiv {

// Starts a program with its arguments already split, without a shell and
// without waiting for it. The dispatch goes through this so that tests can
// record the runs instead of starting them.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // False when the program could not be started.
  virtual bool start(const QString& program, const QStringList& arguments,
                     const QString& workingDirectory) = 0;
};

}  // namespace qiv
