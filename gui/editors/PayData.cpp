/*
 * Sets up a grid window over the paymentsgrid source and loads it; no row check is installed on
 * this side.
 */
#include "gui/editors/PayData.h"

namespace qiv {

GridDesign PayData::design() {
  GridDesign s;
  s.name = QStringLiteral("PayData");
  s.recordSource = QStringLiteral("paymentsgrid");
  s.gridCaption = QStringLiteral("缴费记录");
  s.size = QSize(9150, 4590);
  s.data1 = QRect(2505, 2175, 2460, 345);
  s.texts = GridTexts::chinese();
  s.reopenOnLoad = false;
  return s;
}

PayData::PayData(QWidget* parent) : GridWindow(design(), parent) { Load(); }

}  // namespace qiv
