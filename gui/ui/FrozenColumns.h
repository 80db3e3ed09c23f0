#pragma once

#include <QStringList>
#include <QTableView>

namespace qiv {

class DataGrid;

// The part of a grid that stays in view while the grid scrolls sideways: a
// second view over the grid's own model and selection, laid over its left
// edge, showing only the fields named, which the grid also shows first.
// Only what is shown moves: the model keeps its columns and their order.
// Its headers sort, fit and resize as the grid's own; a double-click on a
// row is the grid's.
class FrozenColumns : public QTableView {
  Q_OBJECT

 public:
  explicit FrozenColumns(DataGrid* grid);

  // The fields kept in view, by name (any letter case), in this order.
  void setFields(const QStringList& names);
  const QStringList& fields() const { return names_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // Puts the fields first in both views and shows only them here.
  void place();
  void fitOverGrid();
  void followWidth(int column, int oldSize, int newSize);
  void takeWidth(int column, int oldSize, int newSize);
  void showGridSort();

  DataGrid* grid_;
  QStringList names_;
  bool resetting_ = false;
  bool placing_ = false;
};

}  // namespace qiv
