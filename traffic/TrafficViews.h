#pragma once

#include <QString>

#include "traffic/TrafficReport.h"

namespace qiv::traffic {

class TrafficStages;

// The name shown for a user with a Null name.
inline const QString kUnknownUser = QStringLiteral("unknown");

// The report's figures from what the stages counted: the totals, the top
// sites, each user's view (totals, days, hours, top sites) and the lists of
// denied requests.
void fillTrafficViews(const TrafficStages& st, const TrafficLimits& limits, TrafficReport& r);

}  // namespace qiv::traffic
