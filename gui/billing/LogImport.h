#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "import/SquidImporter.h"

namespace qiv {

// Importing Squid access logs from the windows: the importer of qivctl
// import, into the log store it uses (qiv.db's proxy table or the PostgreSQL
// one of system/LogStore), with the options of the section "import".
class LogImport {
 public:
  struct Outcome {
    std::vector<SquidFileResult> files;
    QStringList warnings;  // the importer's own: the first rejected lines of each file
    QString failure;       // the store could not be used; the files' results say how far
  };

  // Runs the import on a thread of its own and keeps this thread's events
  // going meanwhile; tick(lines) is called now and then with the lines read
  // so far of the files (-1 when the store cannot tell).
  static Outcome run(const QStringList& files, const std::function<void(qint64)>& tick);

  // The box that ends it: its text, and whether everything was imported.
  static QString summary(const Outcome& outcome, bool* complete);
};

}  // namespace qiv
