#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QTableView;
class QWidget;

namespace qiv::traffic {

// Opens a page in the desktop's browser; tests put a recorder in its place.
using UrlOpener = std::function<bool(const QUrl&)>;
// nullptr restores QDesktopServices::openUrl.
void setUrlOpener(UrlOpener opener);

// Writes the traffic page of the saved billing period as traffic.html into
// the state folder and opens it. Problems go to the prompter with the
// caption 错误; the page's path, or nothing when it was not written.
QString openTrafficPage(const QString& databasePath);

// Adds the 流量报告 button to the report window, and the per-user view on a
// double-click of a user's row of its grid. The database file: empty for the
// data folder's.
void attachTrafficReport(QWidget* window, QTableView* grid, const QString& databasePath);

}  // namespace qiv::traffic
