/*
 * Sets up a grid window over the IPZone2 source; checkRangeRow is installed before Load(), so a
 * range is checked as a pair of ends.
 */
#include "gui/editors/IPData.h"

#include "gui/editors/RowChecks.h"

namespace qiv {

GridDesign IPData::design() {
  GridDesign s;
  s.name = QStringLiteral("IPData");
  s.recordSource = QStringLiteral("IPZone2");
  s.gridCaption = QStringLiteral("IP区段");
  s.size = QSize(7575, 4245);
  s.data1 = QRect(2505, 2175, 2340, 345);
  s.texts = GridTexts::english();
  s.reopenOnLoad = false;
  return s;
}

IPData::IPData(QWidget* parent) : GridWindow(design(), parent) {
  dataSource()->setRowCheck(editors::checkRangeRow);
  Load();
}

}  // namespace qiv
