#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "import/ProxyRow.h"
#include "import/SquidImportOptions.h"
#include "import/SquidLine.h"

namespace qiv {

// What becomes of a line that was read.
enum class LineOutcome { Row, Malformed, NoServerAddress, CacheHit, ParentSkipped, NotAddress };

// The import's choices for a line read: denied requests are kept and never
// charged, cache hits and lines without a server are skipped or given an
// address, lines through a parent proxy are kept, skipped or given an address,
// and the server's address is stored in its canonical text.
class LinePolicy {
 public:
  explicit LinePolicy(const SquidImportOptions& options);

  // Sets the row's server address and whether it is denied. `parent` gets
  // the hierarchy and server of a line through a parent proxy, else is left
  // as it is. The row may point into this object until the next call.
  LineOutcome decide(const SquidLine::Fields& fields, ProxyRow* row, std::string* parent);

  // True for a request that Squid denied, that was aborted before any byte
  // came back, or that Squid answered itself (NONE with 000, 4xx or 5xx).
  static bool isDenied(std::string_view resultCode, int httpStatus, int64_t bytesRecvd);

 private:
  SquidImportOptions::Choice cacheHits_;
  SquidImportOptions::Choice parentAs_;
  std::string noServerAddress_;
  std::string cacheHitAddress_;
  std::string parentAddress_;
  std::string server_;
};

}  // namespace qiv
