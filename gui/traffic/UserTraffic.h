#pragma once

#include <QDialog>
#include <QLabel>
#include <QTableWidget>

#include "traffic/TrafficReport.h"

namespace qiv {

// One user's traffic in the billing period: the sites with the most bytes
// and the days, from the report window's double-click on the user's row.
class UserTraffic : public QDialog {
  Q_OBJECT

 public:
  UserTraffic(const traffic::TrafficReport& report, const traffic::UserReport& user,
              QWidget* parent = nullptr);

 private:
  QLabel* UserLabel;
  QTableWidget* SiteGrid;
  QTableWidget* DayGrid;
};

}  // namespace qiv
