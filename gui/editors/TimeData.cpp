/*
 * Sets up a grid window over the TimeZone2 source, with checkTimeRow installed as its row check
 * before Load() runs.
 */
#include "gui/editors/TimeData.h"

#include "gui/editors/RowChecks.h"

namespace qiv {

GridDesign TimeData::design() {
  GridDesign s;
  s.name = QStringLiteral("TimeData");
  s.recordSource = QStringLiteral("TimeZone2");
  s.gridCaption = QStringLiteral("时间区段");
  s.size = QSize(7170, 4590);
  s.data1 = QRect(2520, 4080, 2100, 345);
  s.texts = GridTexts::english();
  s.reopenOnLoad = true;
  return s;
}

TimeData::TimeData(QWidget* parent) : GridWindow(design(), parent) {
  dataSource()->setRowCheck(editors::checkTimeRow);
  Load();
}

}  // namespace qiv
