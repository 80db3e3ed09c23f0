/*
 * Sets up a grid window over the Emails source, with checkAddressRow installed as its row check
 * before Load() runs.
 */
#include "gui/editors/EmailAddr.h"

#include "gui/editors/RowChecks.h"

namespace qiv {

GridDesign EmailAddr::design() {
  GridDesign s;
  s.name = QStringLiteral("EmailAddr");
  s.recordSource = QStringLiteral("Emails");
  s.gridCaption = QString();
  s.size = QSize(6150, 4590);
  s.data1 = QRect(2505, 2175, 1140, 300);
  s.texts = GridTexts::english();
  s.reopenOnLoad = true;
  return s;
}

EmailAddr::EmailAddr(QWidget* parent) : GridWindow(design(), parent) {
  dataSource()->setRowCheck(editors::checkAddressRow);
  Load();
}

}  // namespace qiv
