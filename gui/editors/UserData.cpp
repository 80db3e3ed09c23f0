/*
 * Sets up a grid window over the Groups source and follows its row updates: each one passes the
 * values before and after to offerToCarryRename, which decides whether a name changed.
 */
#include "gui/editors/UserData.h"

#include "gui/editors/UserRename.h"

namespace qiv {

GridDesign UserData::design() {
  GridDesign s;
  s.name = QStringLiteral("UserData");
  s.recordSource = QStringLiteral("Groups");
  s.gridCaption = QStringLiteral("用户及组别资料");
  s.size = QSize(6150, 4590);
  s.data1 = QRect(2505, 2175, 2460, 345);
  s.texts = GridTexts::chinese();
  s.reopenOnLoad = false;
  return s;
}

UserData::UserData(QWidget* parent) : GridWindow(design(), parent) {
  connect(dataSource(), &DataSource::rowUpdated, this,
          [this](const DataSource::RowValues& before, const DataSource::RowValues& after) {
            editors::offerToCarryRename(dataSource()->databasePath(), before, after);
          });
  Load();
}

}  // namespace qiv
