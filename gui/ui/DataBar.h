#pragma once

#include <QFrame>
#include <QLabel>
#include <QToolButton>

namespace qiv {

class DataGrid;

// The navigation bar of a data source: first, previous, next and last row
// of the grid, around the data source's caption.
class DataBar : public QFrame {
  Q_OBJECT

 public:
  DataBar(DataGrid* grid, const QString& caption, QWidget* parent = nullptr);

 private:
  void go(int row);

  DataGrid* grid_;
  // Object names first, previous, next, last and caption.
  QToolButton* first_;
  QToolButton* previous_;
  QToolButton* next_;
  QToolButton* last_;
  QLabel* caption_;
};

}  // namespace qiv
