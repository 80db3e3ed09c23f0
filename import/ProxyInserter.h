#pragma once

#include "import/ProxyRow.h"
#include "store/Database.h"

namespace qiv {

// Appends rows to `proxy` through one prepared statement. The caller owns the
// transaction.
class ProxyInserter {
 public:
  explicit ProxyInserter(Database& db);
  void insert(const ProxyRow& row);

 private:
  void bindText(int index, const char* data, size_t size);
  void bindTextOrNull(int index, std::string_view text);
  Statement st_;
};

}  // namespace qiv
