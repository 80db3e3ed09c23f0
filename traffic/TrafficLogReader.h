#pragma once

#include <QtGlobal>

#include "billing/Period.h"

namespace qiv {

class LogSnapshot;

namespace traffic {

class CountingThreads;
class TrafficStages;

// The log read through the plan of the bill, on that many connections, into
// the stages: each connection's filler fills batches of its pieces, which
// the stages take in table order. The records inside the period that could
// not be read are added to *skipped.
void readTrafficLog(LogSnapshot& log, const PeriodKeys& keys, int connections,
                    CountingThreads& threads, TrafficStages& stages, qint64* skipped);

}  // namespace traffic
}  // namespace qiv
