#pragma once

#include <QtGlobal>
#include <functional>
#include <string_view>

namespace qiv {

class PgConnection;

// What a traffic report reads of one log record, in plain types so that the
// report and the store need not know each other: day number (days since
// 1899-12-30), second of the day, user (and whether it is Null), host,
// Denied, connection ms, bytes sent and received.
using TrafficRecordSink = std::function<void(int day, int secs, std::string_view user,
                                             bool nullUser, std::string_view host, bool denied,
                                             qint64 connectMs, qint64 sent, qint64 recvd)>;
// Gives every record of the days first to last (day numbers), in table order.
using TrafficSource = std::function<void(int firstDay, int lastDay, const TrafficRecordSink&)>;

// The shared store's rows for the traffic reports, denied ones included,
// streamed over the connection (which must outlive the source).
TrafficSource pgTrafficSource(PgConnection& c);

}  // namespace qiv
