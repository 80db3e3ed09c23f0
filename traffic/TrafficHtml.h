#pragma once

#include <QByteArray>
#include <QString>

#include "traffic/TrafficReport.h"

namespace qiv::traffic {

// The report as one self-contained HTML page (UTF-8): styles, data and the
// chart library are inside it, and its content security policy lets it load
// nothing from anywhere, so it opens the same without a network. Every value
// from the log or the database is escaped.
QByteArray trafficHtml(const TrafficReport& report);

// Text for HTML text and attribute values: & < > " ' escaped.
QString htmlEscape(const QString& text);

// Writes the page to a file through a temporary one renamed over it, so a
// browser that has the old page open never reads half a page. False with the
// reason in *error.
bool writeTrafficHtml(const TrafficReport& report, const QString& path, QString* error);

}  // namespace qiv::traffic
