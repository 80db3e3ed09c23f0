#pragma once

#include <QPushButton>
#include <QStringList>
#include <functional>

class QMenu;

namespace qiv {

namespace ui {
class SaveDialog;
}  // namespace ui

// 打印 of the report window: the bill to a printer (Qt's print dialog) or to
// a PDF file, the whole bill or each member's own bill (each on pages of its
// own), set as BillPage sets it. The window hands in where the bills come
// from; an empty list means there is nothing to print, which it has told.
class BillPrint : public QPushButton {
  Q_OBJECT

 public:
  using Bills = std::function<QStringList(bool each)>;
  BillPrint(QWidget* parent, ui::SaveDialog& save, Bills bills);

 private:
  void print(bool each);
  void savePdf(bool each);

  ui::SaveDialog& save_;
  Bills bills_;
  QMenu* menu_;
};

}  // namespace qiv
