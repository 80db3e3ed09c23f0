#pragma once

#include <cstdint>
#include <string_view>

namespace qiv {

// One row of the log table `proxy`, ready to bind. The views point into the
// caller's buffer and must outlive the insertion.
struct ProxyRow {
  // Terminated, so that SQLite's date and time functions in the table's
  // checks read them in place instead of copying each one first.
  char logdate[11] = {};  // YYYY-MM-DD
  char logtime[9] = {};   // HH:MM:SS
  std::string_view clientusername;
  std::string_view destHostIp;  // empty: Null (a denied request that reached no server)
  int64_t processingTime = 0;
  int64_t bytesSent = -1;  // -1 is stored as the text "-"
  int64_t bytesRecvd = -1;
  std::string_view destHost;    // empty: Null
  std::string_view resultCode;  // empty: Null
  int httpStatus = -1;          // -1: Null
  bool denied = false;          // denied, aborted or answered by Squid itself: never charged
};

}  // namespace qiv
