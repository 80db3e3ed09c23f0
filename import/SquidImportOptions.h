#pragma once

#include <QString>

#include "import/SquidFormat.h"

namespace qiv {

struct SquidImportOptions {
  // What becomes of a line that names no server, or a parent proxy as its server.
  enum class Choice { Default, Skip, Address, Keep };

  bool utc = false;              // dates and times in UTC instead of local time
  bool userFromAddress = false;  // the client address stands for a missing user
  QString noServerAddress;       // stored for entries without a server address; empty: skip them
  // Cache hits (a HIT code and no server): Default follows noServerAddress.
  Choice cacheHits = Choice::Default;
  QString cacheHitAddress;
  // Lines through a parent proxy: Keep (the parent's address), Skip or Address.
  Choice parentAs = Choice::Keep;
  QString parentAddress;
  bool userLower = false;   // user names in lower case
  bool stripRealm = false;  // CORP\alice and alice@CORP.EXAMPLE become alice
  SquidFormat format = SquidFormat::native();
  // How long one batch may hold the write lock, roughly.
  double batchSeconds = 0.1;
};

}  // namespace qiv
