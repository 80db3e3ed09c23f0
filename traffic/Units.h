#pragma once

#include <QByteArray>
#include <QString>

namespace qiv::traffic {

// Figures as a person reads them: bytes in B, KiB, MiB, GiB or TiB with
// three significant digits ("1.46 MiB"), whole numbers with thousands
// separators ("1,234,567"), connection time as hours:minutes ("12:05", to
// the nearest minute).
QString readableBytes(qint64 bytes);
QString groupedNumber(qint64 n);
QString hoursMinutes(qint64 ms);
// Connection time as hours:minutes:seconds ("12:05:09", to the nearest second).
QString hoursMinutesSeconds(qint64 ms);

// The same texts as UTF-8, added to the end of out: for pages with many
// thousands of them.
void appendReadableBytes(QByteArray& out, qint64 bytes);
void appendGroupedNumber(QByteArray& out, qint64 n);
void appendHoursMinutes(QByteArray& out, qint64 ms);
void appendHoursMinutesSeconds(QByteArray& out, qint64 ms);

}  // namespace qiv::traffic
