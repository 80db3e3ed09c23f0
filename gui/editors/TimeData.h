#pragma once

#include "gui/ui/GridWindow.h"

namespace qiv {

// The editor of the time-of-day zones.
class TimeData : public GridWindow {
  Q_OBJECT

 public:
  explicit TimeData(QWidget* parent = nullptr);
  // What the window shows and how; tests open it over another file.
  static GridDesign design();
};

}  // namespace qiv
