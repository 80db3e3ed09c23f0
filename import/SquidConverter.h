#pragma once

#include <string>
#include <string_view>

#include "import/LinePolicy.h"
#include "import/ProxyRow.h"
#include "import/SquidImportOptions.h"
#include "import/SquidLine.h"

namespace qiv {

// Turns log lines into rows, as the options say: the line is read by
// SquidLine and what becomes of it is LinePolicy's choice. Both log stores
// read their lines through it.
class SquidConverter {
 public:
  using Outcome = LineOutcome;

  explicit SquidConverter(const SquidImportOptions& options) : line_(options), policy_(options) {}

  // The row's texts may point into the line or into this converter, until
  // the next call. For a malformed line *why names the fault.
  Outcome convert(std::string_view line, ProxyRow* row, const char** why);

  // The hierarchy field of the last line convert() found going through a
  // parent proxy, else empty.
  std::string_view lastParent() const { return parent_; }

 private:
  SquidLine line_;
  LinePolicy policy_;
  std::string parent_;
  std::string host_;
};

}  // namespace qiv
