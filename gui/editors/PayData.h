#pragma once

#include "gui/ui/GridWindow.h"

namespace qiv {

// The grid of payments (缴费记录): a payment is added in the * row, checked
// by the database as qivctl pay checks it; only its method and note change
// afterwards, and a correction puts a mistake right.
class PayData : public GridWindow {
  Q_OBJECT

 public:
  explicit PayData(QWidget* parent = nullptr);
  static GridDesign design();
};

}  // namespace qiv
