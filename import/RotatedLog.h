#pragma once

#include <QString>

namespace qiv {

// Logs that logrotate has moved aside: access.log.1, access.log.2.gz,
// access.log-20270103.xz. Until the first rotation there is no such file, and
// an import told to read it as well as the current log is not at fault.
class RotatedLog {
 public:
  // The current log a rotated name belongs to ("access.log" for
  // "access.log.1.gz"); empty when the name is no rotated one.
  static QString currentOf(const QString& path);

  // True when `path` is a rotated name that does not exist while its current
  // log does: nothing has been rotated yet. *current is the current log.
  static bool notYetRotated(const QString& path, QString* current);
};

}  // namespace qiv
