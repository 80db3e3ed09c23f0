#pragma once

#include <QString>

class QTableView;
class QWidget;

namespace qiv::ui {
class UrlOpener;
}

namespace qiv::traffic {

// Writes the traffic page of the saved billing period as traffic.html into
// the state folder and opens it with the browser given. Problems go to the prompter with the
// caption 错误; the page's path, or nothing when it was not written.
QString openTrafficPage(const QString& databasePath, ui::UrlOpener& browser);

// Adds the 流量报告 button to the report window, and the per-user view on a
// double-click of a user's row of its grid. The database file: empty for the
// data folder's. The browser opens the page and must outlive the window.
void attachTrafficReport(QWidget* window, QTableView* grid, const QString& databasePath,
                         ui::UrlOpener& browser);

}  // namespace qiv::traffic
