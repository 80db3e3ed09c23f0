#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

#include "import/ProxyRow.h"
#include "import/SquidImportOptions.h"
#include "import/TimeText.h"
#include "import/UserNames.h"

namespace qiv {

// Reads one line of a Squid access log in the configured format: the time,
// the user, the counts and the fields the import's choices are made from.
// What becomes of the line (cache hits, parent proxies, denied requests) is
// not decided here.
class SquidLine {
 public:
  // Elapsed times and byte counts beyond these are not real requests.
  static constexpr int64_t kMaxElapsedMs = 31LL * 24 * 3600 * 1000;
  static constexpr int64_t kMaxBytes = int64_t(1) << 50;

  // The fields beside the row's own columns; they point into the line.
  struct Fields {
    std::string_view server;     // the server address field, "-" or empty for none
    std::string_view hierarchy;  // HIER_DIRECT, FIRSTUP_PARENT, ...
    std::string_view urlHost;    // the host of the URL as logged, or empty
  };

  explicit SquidLine(const SquidImportOptions& options);

  // Fills the row's date, time, user, counts, result code and HTTP status and
  // `fields`; the texts point into the line or into this object. Nullptr, or
  // the reason the line is malformed.
  const char* read(std::string_view line, ProxyRow* row, Fields* fields);

  // For a malformed line that shows the whole file cannot be billed (a
  // format without elapsed time and server, binary data), the reason; else
  // empty.
  static QString unreadableLog(std::string_view line, int64_t lineNo);

 private:
  SquidFormat format_;
  bool userFromAddress_;
  TimeText clock_;
  UserNames names_;
};

}  // namespace qiv
