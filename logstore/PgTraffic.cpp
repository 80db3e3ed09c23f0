/*
 * Turns a span of day numbers into a date condition, scans the shared log with it and hands each
 * row to the sink as it is read.
 */
#include "logstore/PgTraffic.h"

#include <QDate>

#include "logstore/PgLogScan.h"

namespace qiv {

TrafficSource pgTrafficSource(PgConnection& c) {
  return [&c](int firstDay, int lastDay, const TrafficRecordSink& sink) {
    const QDate zero(1899, 12, 30);
    // A last day before the first is raised to it, so that one day is still read.
    PgLogScan scan(c,
                   QStringLiteral("logdate >= DATE '%1' AND logdate <= DATE '%2'")
                       .arg(zero.addDays(firstDay).toString(Qt::ISODate),
                            zero.addDays(std::max(firstDay, lastDay)).toString(Qt::ISODate)),
                   PgLogScan::Rows::All);
    PgLogRow row;
    while (scan.next(&row)) {
      const std::string_view user(row.user ? row.user : "", size_t(row.userLen));
      const std::string_view host(row.host ? row.host : "", size_t(row.hostLen));
      sink(int(row.date), int(row.seconds), user, row.user == nullptr, host, row.denied,
           row.processingTime, row.sent, row.recvd);
    }
  };
}

}  // namespace qiv
