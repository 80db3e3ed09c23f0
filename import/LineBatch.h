#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/ProxyRow.h"

namespace qiv {

// The lines of one stretch of a log, converted, with the position after
// them. The rows' and rejected lines' texts are kept in the batch's arena.
struct LineBatch {
  struct Row {
    char logdate[11];  // terminated, as in ProxyRow
    char logtime[9];
    uint32_t user, userLen, ip, ipLen, host, hostLen, code, codeLen;
    int64_t elapsed, sent, recvd;
    int status;
    bool denied;
  };
  struct Rejected {
    int64_t line;
    const char* why;
    uint32_t text, textLen;
  };
  std::string arena;
  std::vector<Row> rows;
  std::vector<Rejected> rejected;
  int64_t firstLine = 0;  // number of the batch's first line
  int64_t endOffset = 0;  // after the batch's last line
  int64_t endLines = 0;   // number of its last line
  int64_t linesRead = 0;
  int64_t denied = 0;  // of the rows
  int64_t noServerAddress = 0, cacheHits = 0, parent = 0, parentSkipped = 0, notAddress = 0;
  std::string parentExample;
  bool last = false;
  bool partial = false;
  QString error;
  QString wrongFormat;

  // Keeps a row, its texts copied into the arena.
  void add(const ProxyRow& row);
  // A row kept, its texts pointing into the arena.
  ProxyRow row(const Row& kept) const;

  uint32_t keep(std::string_view t) {
    const uint32_t at = uint32_t(arena.size());
    arena.append(t);
    return at;
  }
  std::string_view text(uint32_t at, uint32_t len) const {
    return std::string_view(arena.data() + at, len);
  }
};

}  // namespace qiv
