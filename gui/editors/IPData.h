#pragma once

#include "gui/ui/GridWindow.h"

namespace qiv {

// The editor of the destination address ranges.
class IPData : public GridWindow {
  Q_OBJECT

 public:
  explicit IPData(QWidget* parent = nullptr);
  // What the window shows and how; tests open it over another file.
  static GridDesign design();
};

}  // namespace qiv
