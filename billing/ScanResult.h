#pragma once

#include <QtGlobal>
#include <functional>
#include <optional>

#include "billing/Period.h"

namespace qiv {

struct ScanResult {
  enum class Outcome { EmptyLog, NoMatch, Matched };
  Outcome outcome = Outcome::EmptyLog;
  qint64 read = 0;
  qint64 matched = 0;
  qint64 skipped = 0;   // records that could not be read
  qint64 notFound = 0;  // matched records whose address is in no range
  qint64 users = 0;     // rows written to output
  double totalFee = 0;
  int parts = 1;  // parts of the log read at the same time (1: in turn)
};

// Records read so far of about how many; called now and then.
using ScanProgress = std::function<void(qint64 read, qint64 total)>;

struct ScanHooks {
  // The period saved with the result, in the transaction that writes it
  // (see replaceResult); none: the result alone.
  std::optional<PeriodTexts> period;
  ScanProgress progress;
  // After the last record, before the closing message: the window unloads.
  std::function<void()> scanDone;
};

}  // namespace qiv
