#pragma once

#include "mail/Launcher.h"

namespace qiv {

// The real launcher: a detached process that runs on by itself.
class ProcessLauncher final : public Launcher {
 public:
  bool start(const QString& program, const QStringList& arguments,
             const QString& workingDirectory) override;
};

}  // namespace qiv
