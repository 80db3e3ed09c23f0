#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "gui/ui/DataBar.h"
#include "gui/ui/DataGrid.h"
#include "gui/ui/DataSource.h"
#include "gui/ui/GridDesign.h"

namespace qiv {

class DbError;

// The design that the table editors and the report window share: a bar of
// four buttons over a grid bound to one record source. The members differ
// only in their GridDesign. A member's constructor ends by calling Load(); a
// window whose load failed has reported it and does not open.
//
// The window is one column, top to bottom: the button bar, the room above
// the grid, the grid (which takes whatever height and width the window
// leaves), the strip of the data bar and the room below the grid. At the
// designed size every part is where the design puts it; the data bar keeps
// its designed left and size but sits in its strip under the grid, so it
// never covers a row. While the window is minimised, or too low for the
// bar, the strip and a row of the grid, the parts keep their places.
class GridWindow : public QDialog {
  Q_OBJECT

 public:
  explicit GridWindow(GridDesign design, QWidget* parent = nullptr);
  ~GridWindow() override;

  const GridDesign& gridDesign() const { return design_; }
  bool loadFailed() const { return loadFailed_; }
  // The modifier state that the next header click uses.
  qint16 rememberedShift() const { return shift_; }

  int exec() override;
  void setVisible(bool visible) override;
  // However the window closes, a row being edited is written first, after
  // its question.
  void done(int r) override;

  // The caption of the prompts.
  static QString appTitle();
  // What the line under the grid says of the filter and sort in force;
  // empty when there are none (the line is then hidden).
  QString sortFilterText() const;
  // A record set's filter as the operator reads it: the conditions in their
  // brackets on one line.
  static QString readableFilter(const QString& filterText);

 protected:
  // The window's parts, for its members; their object names are those of
  // the design (Data1, grdDataGrid, picButtons, ...).
  DataSource* dataSource() const { return data1_; }
  DataGrid* grid() const { return grid_; }
  DataBar* dataBar() const { return dataBar_; }
  // The bar of the four buttons.
  QWidget* buttonBar() const { return picButtons_; }
  QPushButton* refreshButton() const { return cmdRefresh_; }
  QPushButton* sortButton() const { return cmdSort_; }
  QPushButton* filterButton() const { return cmdFilter_; }
  QPushButton* closeButton() const { return cmdClose_; }
  // The grid and, above it when the window has one, its caption.
  QWidget* gridArea() const { return gridArea_; }
  QLabel* gridCaption() const { return gridCaption_; }
  // The rooms of the window's column where a member puts parts of its own:
  // above the grid (at least as high as the design leaves between the
  // button bar and a grid placed lower) and below the data bar's strip.
  QVBoxLayout* aboveGrid() const { return above_; }
  QVBoxLayout* belowGrid() const { return below_; }

  void Load();
  // Further load steps of a member; a DbError thrown here fails the load.
  virtual void loadMore() {}
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void reportError(const DbError& e);

 private:
  void cmdRefresh_Click();
  void cmdSort_Click();
  void cmdFilter_Click();
  void cmdClose_Click();
  void grdDataGrid_HeadClick(int colIndex);
  void grdDataGrid_MouseUp(int button, qint16 shift);
  // True when the operator lets the rows go, or the row be written.
  bool grdDataGrid_BeforeDelete();
  bool grdDataGrid_BeforeUpdate();
  void sortOrFilter(bool sort);
  // Shows the filter and sort in force under the grid, with the button that
  // clears them.
  void showSortFilter();
  void cmdClearSortFilter_Click();
  // Column widths (and, for a window that remembers it, its size) from and
  // to the window state file.
  void restoreLayout();
  void saveLayout();
  // Fits the column to the window, unless minimised or too small.
  void placeColumn();

  GridDesign design_;
  DataSource* data1_;
  QWidget* picButtons_;
  QPushButton* cmdRefresh_;
  QPushButton* cmdSort_;
  QPushButton* cmdFilter_;
  QPushButton* cmdClose_;
  QWidget* gridArea_;
  QLabel* gridCaption_ = nullptr;
  DataGrid* grid_;
  DataBar* dataBar_;
  QWidget* sortFilterBar_;
  QLabel* sortFilterLabel_;
  QPushButton* cmdClearSortFilter_;
  QWidget* body_;
  QVBoxLayout* column_;
  QVBoxLayout* above_;
  QVBoxLayout* below_;
  bool loadFailed_ = false;
  QString pendingSort_;
  qint16 shift_ = 0;
};

}  // namespace qiv
