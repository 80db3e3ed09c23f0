#pragma once

#include <QHash>
#include <QTableView>

namespace qiv {

class DataSource;

// The grid bound to a data source: column headers with the field names, row
// selectors, editing in place, the Delete key on selected rows. It raises the
// four events of the grid windows: HeadClick with the column position from 0,
// MouseUp with the button and the Shift/Ctrl/Alt state (bits 1, 2 and 4, 0
// when none is held); BeforeDelete and BeforeUpdate are the data source's
// confirmations (DataSource::setConfirmDelete/Update). A changed or new row is written when
// the current row moves off it (Escape drops its typed values instead).
// The header of the column the rows are sorted by first shows the sort's
// arrow. A view-only grid shows the rows and nothing else: no editing in
// place, no row for adding, no Delete.
class DataGrid : public QTableView {
  Q_OBJECT

 public:
  explicit DataGrid(QWidget* parent = nullptr);

  void setDataSource(DataSource* source);
  DataSource* dataSource() const { return source_; }
  // Also makes the data source view-only (DataSource::setViewOnly).
  void setViewOnly(bool viewOnly);
  bool viewOnly() const { return viewOnly_; }

  // The Shift/Ctrl/Alt bits of the mouse events.
  static qint16 shiftState(Qt::KeyboardModifiers m);

  // Asks to delete the selected rows (or the current one), as the Delete key does.
  void deleteSelectedRows();
  // Takes the value of an open cell editor and writes the pending row: for
  // whatever is about to replace the rows or close the grid.
  // False when a row the data source refused is still held for correction.
  bool endEdit();

  // Column widths by field name (lower case), as the operator left them or
  // as they were fitted; kept across sorts, filters and refreshes.
  const QHash<QString, int>& columnWidths() const { return widths_; }
  void setColumnWidths(const QHash<QString, int>& widths);
  // How much of the grid's left is covered by columns that stay in view
  // (FrozenColumns): a cell moved to is scrolled out from under them.
  void setFrozenWidth(int width) { frozenWidth_ = width; }
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 signals:
  void HeadClick(int colIndex);
  void MouseUp(int button, qint16 shift);
  // The columns have their widths again after new rows came in.
  void columnsPlaced();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  // The headers' names take their room in the font they are shown in.
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private slots:
  void leaveRow(const QModelIndex& current, const QModelIndex& previous);
  // Puts the header's arrow on the current sort (none when there is no sort
  // by a plain column).
  void showSort();
  // Gives every column its kept width, or one that fits its header.
  void placeColumns();
  void keepWidth(int column, int oldSize, int newSize);

 private:
  bool placing_ = false;
  // A mouse button is down on the header (or it was double-clicked).
  bool byOperator_ = false;
  int frozenWidth_ = 0;
  QHash<QString, int> widths_;
  DataSource* source_ = nullptr;
  bool viewOnly_ = false;
};

}  // namespace qiv
