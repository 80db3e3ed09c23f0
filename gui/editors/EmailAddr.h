#pragma once

#include "gui/ui/GridWindow.h"

namespace qiv {

// The editor of the users' mail addresses.
class EmailAddr : public GridWindow {
  Q_OBJECT

 public:
  explicit EmailAddr(QWidget* parent = nullptr);
  // What the window shows and how; tests open it over another file.
  static GridDesign design();
};

}  // namespace qiv
