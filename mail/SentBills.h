#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace qiv {

// Which bill texts have been mailed in which billing period, so that a bill
// sent again by accident is asked about first. Kept in sent-bills in the
// state folder (0600): one line per accepted message, time, period and a
// SHA-256 of the text; never the text itself.
namespace SentBills {

// The saved billing period, as the settings startup and end hold it.
QString currentPeriod();

// When one of texts was last accepted for a recipient in period; nothing
// when never.
std::optional<QDateTime> lastSent(const QString& period, const QStringList& texts);

// Notes that text was accepted now. False when the file cannot be written.
bool record(const QString& period, const QString& text);

// When the monthly job last billed the month (YYYY-MM) and had every bill
// accepted; nothing when never.
std::optional<QDateTime> monthMailed(const QString& month);
// Notes that it did so now. False when the file cannot be written.
bool recordMonth(const QString& month);

}  // namespace SentBills

}  // namespace qiv
