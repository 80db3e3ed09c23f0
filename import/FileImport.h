#pragma once

#include <QString>
#include <functional>

#include "import/SquidConverter.h"
#include "import/SquidFileResult.h"

namespace qiv {

class BatchStore;

using ImportWarn = std::function<void(const QString&)>;

// Imports logs into a store batch by batch, each batch with the position
// after it, so that a run that is killed goes on next time from its last
// batch, nothing doubled and nothing lost.
class FileImport {
 public:
  // Lines that do not parse are reported through warn, the first few of each file.
  static constexpr int kReportedPerFile = 5;

  // Lines kept with a parent proxy's address (--parent-as keep) are worth a
  // warning, once.
  FileImport(const SquidImportOptions& options, BatchStore& store, ImportWarn warn);

  // A file that cannot be read is reported in its result; a failure of the
  // store throws, with the batch it was writing rolled back.
  SquidFileResult import(const QString& path);

  SquidConverter& converter() { return converter_; }

 private:
  void read(const QString& path, SquidFileResult& r);

  SquidConverter converter_;
  BatchStore& store_;
  ImportWarn warn_;
  bool parentKept_;
  bool parentWarned_ = false;
};

}  // namespace qiv
