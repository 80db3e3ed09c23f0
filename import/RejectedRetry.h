#pragma once

#include "import/SquidFileResult.h"
#include "store/Database.h"

namespace qiv {

class ProxyInserter;
class SquidConverter;

// Imports the kept rejected lines of qiv.db that parse with the current
// options, and removes them from the kept ones. The caller holds the import
// lock.
class RejectedRetry {
 public:
  RejectedRetry(Database& db, SquidConverter& converter, ProxyInserter& inserter)
      : db_(db), converter_(converter), inserter_(inserter) {}
  RetryResult run();

 private:
  Database& db_;
  SquidConverter& converter_;
  ProxyInserter& inserter_;
};

}  // namespace qiv
