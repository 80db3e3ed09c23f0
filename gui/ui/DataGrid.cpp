#include "gui/ui/DataGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

#include "gui/ui/DataSource.h"
#include "gui/ui/SortArrowStyle.h"

namespace qiv {

DataGrid::DataGrid(QWidget* parent) : QTableView(parent) {
  setSortingEnabled(false);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setViewOnly(false);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSortIndicatorShown(true);
  horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  ui::SortArrowStyle::apply(horizontalHeader());
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, &DataGrid::keepWidth);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &DataGrid::HeadClick);
  // A click turns the header's arrow by itself; afterwards the arrow shows
  // the sort there is, whatever the click did.
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &DataGrid::showSort);
  // Releases over the cells and over the headers both count as over the grid.
  viewport()->installEventFilter(this);
  horizontalHeader()->viewport()->installEventFilter(this);
  verticalHeader()->viewport()->installEventFilter(this);
}

void DataGrid::setDataSource(DataSource* source) {
  if (source_) disconnect(source_, nullptr, this, nullptr);
  source_ = source;
  setModel(source);
  if (source_) {
    // After the view's own handler, which has put an open editor's value in.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, &DataGrid::leaveRow);
    // A sort, a filter, a refresh: each puts a new record set in.
    connect(source_, &QAbstractItemModel::modelReset, this, &DataGrid::showSort);
    connect(source_, &QAbstractItemModel::modelReset, this, &DataGrid::placeColumns);
    source_->setViewOnly(viewOnly_);
  }
  showSort();
  placeColumns();
}

void DataGrid::setColumnWidths(const QHash<QString, int>& widths) {
  for (auto it = widths.cbegin(); it != widths.cend(); ++it) {
    if (it.value() > 0) widths_.insert(it.key().toLower(), it.value());
  }
  placeColumns();
}

void DataGrid::placeColumns() {
  if (!source_) return;
  QHeaderView* h = horizontalHeader();
  placing_ = true;
  for (int c = 0; c < source_->columnCount(); ++c) {
    const QString name = source_->headerData(c, Qt::Horizontal).toString().toLower();
    const auto kept = widths_.constFind(name);
    // A header is never cut: at least as wide as its name.
    h->resizeSection(c, kept != widths_.cend()
                            ? *kept
                            : std::max(h->defaultSectionSize(), h->sectionSizeHint(c)));
  }
  placing_ = false;
  emit columnsPlaced();
}

void DataGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
  QTableView::scrollTo(index, hint);
  if (frozenWidth_ <= 0 || !index.isValid()) return;
  const QRect cell = visualRect(index);
  // A cell of a column that stays in view is shown there already.
  if (cell.left() < frozenWidth_ &&
      horizontalHeader()->sectionPosition(index.column()) >= frozenWidth_) {
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - (frozenWidth_ - cell.left()));
  }
}

void DataGrid::showEvent(QShowEvent* e) {
  QTableView::showEvent(e);
  placeColumns();
}

void DataGrid::keepWidth(int column, int, int newSize) {
  // Only what the operator does with the header's borders is kept: a drag
  // or a double-click. Resets, hidden columns shown again and fitting to the
  // names are not choices of the operator.
  if (!byOperator_ || placing_ || !source_ || newSize <= 0) return;
  const QString name = source_->headerData(column, Qt::Horizontal).toString().toLower();
  if (!name.isEmpty()) widths_.insert(name, newSize);
}

void DataGrid::setViewOnly(bool viewOnly) {
  viewOnly_ = viewOnly;
  setEditTriggers(viewOnly ? QAbstractItemView::NoEditTriggers
                           : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed);
  if (source_) source_->setViewOnly(viewOnly);
}

void DataGrid::showSort() {
  std::optional<Recordset::SortKey> key;
  if (source_ && source_->isOpen()) key = source_->recordset().sortKey();
  horizontalHeader()->setSortIndicator(
      key ? key->field : -1, key && key->descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void DataGrid::leaveRow(const QModelIndex& current, const QModelIndex& previous) {
  if (source_ && previous.isValid() && previous.row() == source_->pendingRow() &&
      current.row() != previous.row()) {
    if (!source_->commitRow() && source_->pendingRow() == previous.row()) {
      // The row was refused and keeps what was typed: back to it for the
      // correction, once this change of rows has run its course.
      const int row = previous.row();
      const int col = previous.column();
      QTimer::singleShot(0, this, [this, row, col] {
        if (source_ && source_->pendingRow() == row) setCurrentIndex(model()->index(row, col));
      });
    }
  }
}

bool DataGrid::endEdit() {
  if (state() == QAbstractItemView::EditingState) {
    // The view commits and closes the editor of the cell it leaves.
    const QModelIndex cell = currentIndex();
    currentChanged(cell, cell);
  }
  if (source_) source_->commitRow();
  return !source_ || source_->pendingRow() < 0;
}

qint16 DataGrid::shiftState(Qt::KeyboardModifiers m) {
  qint16 s = 0;
  if (m & Qt::ShiftModifier) s |= 1;
  if (m & Qt::ControlModifier) s |= 2;
  if (m & Qt::AltModifier) s |= 4;
  return s;
}

bool DataGrid::eventFilter(QObject* watched, QEvent* e) {
  // The grid's own column headers, or those of the columns that stay in view.
  const auto* header = qobject_cast<const QHeaderView*>(watched->parent());
  if (header && header->orientation() == Qt::Horizontal &&
      (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)) {
    byOperator_ = true;
  }
  if (e->type() == QEvent::MouseButtonRelease) {
    const auto* me = static_cast<QMouseEvent*>(e);
    emit MouseUp(int(me->button()), shiftState(me->modifiers()));
  }
  // A drag resizes on the moves before its release; a double-click fits
  // after this filter has passed it on, and its release follows.
  if (e->type() == QEvent::MouseButtonRelease) byOperator_ = false;
  return QTableView::eventFilter(watched, e);
}

void DataGrid::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Delete && state() != QAbstractItemView::EditingState) {
    deleteSelectedRows();
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_Escape && state() != QAbstractItemView::EditingState && source_ &&
      source_->pendingRow() >= 0) {
    source_->cancelRow();
    e->accept();
    return;
  }
  QTableView::keyPressEvent(e);
}

void DataGrid::deleteSelectedRows() {
  if (!source_ || viewOnly_) return;
  QList<int> rows;
  for (const QModelIndex& i : selectionModel()->selectedRows()) rows.append(i.row());
  if (rows.isEmpty() && currentIndex().isValid()) rows.append(currentIndex().row());
  rows.removeIf([this](int r) { return source_->isNewRow(r); });
  if (rows.isEmpty()) return;
  std::sort(rows.begin(), rows.end());
  // The selected rows as one block; a scattered selection deletes the current row.
  if (rows.last() - rows.first() + 1 != rows.size()) {
    const int current = currentIndex().row();
    if (!rows.contains(current)) return;
    rows = {current};
  }
  source_->removeRows(rows.first(), int(rows.size()));
}

}  // namespace qiv
