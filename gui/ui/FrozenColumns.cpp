#include "gui/ui/FrozenColumns.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>

#include "gui/ui/DataGrid.h"
#include "gui/ui/SortArrowStyle.h"

namespace qiv {

FrozenColumns::FrozenColumns(DataGrid* grid) : QTableView(grid), grid_(grid) {
  setObjectName(QStringLiteral("frozenColumns"));
  setModel(grid->model());
  setSelectionModel(grid->selectionModel());
  setSelectionBehavior(grid->selectionBehavior());
  setEditTriggers(grid->editTriggers());
  // A click here puts the keyboard on the grid, whose current cell it is.
  setFocusPolicy(Qt::ClickFocus);
  setFocusProxy(grid);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(grid->verticalScrollMode());
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(grid->verticalHeader()->defaultSectionSize());
  QHeaderView* h = horizontalHeader();
  h->setSectionsClickable(true);
  h->setHighlightSections(false);
  h->setSortIndicatorShown(true);
  ui::SortArrowStyle::apply(h);
  // Under this view, the grid's cells scroll; the grid scrolls by pixels so
  // that no column stays hidden under it.
  grid->viewport()->stackUnder(this);
  grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

  // A header click sorts as the grid's does; the arrow then shows the sort.
  connect(h, &QHeaderView::sectionClicked, grid, &DataGrid::HeadClick);
  connect(h, &QHeaderView::sectionClicked, this, &FrozenColumns::showGridSort);
  connect(grid->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
          &FrozenColumns::showGridSort);
  // The Shift state of a click on this header counts as on the grid's.
  h->viewport()->installEventFilter(grid);
  viewport()->installEventFilter(grid);
  connect(this, &QAbstractItemView::doubleClicked, grid, &QAbstractItemView::doubleClicked);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, grid->verticalScrollBar(),
          &QScrollBar::setValue);
  connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(),
          &QScrollBar::setValue);
  connect(h, &QHeaderView::sectionResized, this, &FrozenColumns::takeWidth);
  connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this,
          &FrozenColumns::followWidth);
  connect(grid, &DataGrid::columnsPlaced, this, &FrozenColumns::place);
  // While the model is reset this view's header starts afresh at its default
  // widths: those are not the operator's. Placed again once it has.
  connect(model(), &QAbstractItemModel::modelAboutToBeReset, this, [this] { resetting_ = true; });
  connect(model(), &QAbstractItemModel::modelReset, this, [this] {
    resetting_ = false;
    place();
  });
  connect(grid->horizontalHeader(), &QHeaderView::geometriesChanged, this,
          &FrozenColumns::fitOverGrid);
  connect(grid->verticalHeader(), &QHeaderView::geometriesChanged, this,
          &FrozenColumns::fitOverGrid);
  grid->installEventFilter(this);
  place();
}

void FrozenColumns::setFields(const QStringList& names) {
  names_ = names;
  place();
}

void FrozenColumns::place() {
  QAbstractItemModel* m = model();
  if (!m) return;
  QHeaderView* mine = horizontalHeader();
  QHeaderView* theirs = grid_->horizontalHeader();
  QList<int> frozen;
  for (const QString& name : names_) {
    for (int c = 0; c < m->columnCount(); ++c) {
      if (m->headerData(c, Qt::Horizontal).toString().compare(name, Qt::CaseInsensitive) == 0) {
        frozen.append(c);
        break;
      }
    }
  }
  // The fields first, in their order; every other column in the model's.
  placing_ = true;
  QList<int> order = frozen;
  for (int c = 0; c < m->columnCount(); ++c) {
    if (!frozen.contains(c)) order.append(c);
  }
  for (QHeaderView* h : {mine, theirs}) {
    for (int v = 0; v < order.size(); ++v) {
      const int from = h->visualIndex(order[v]);
      if (from != v) h->moveSection(from, v);
    }
  }
  for (int c = 0; c < m->columnCount(); ++c) {
    setColumnHidden(c, !frozen.contains(c));
    if (!frozen.contains(c)) continue;
    // The grid's own figures, in the grid's width.
    setItemDelegateForColumn(c, grid_->itemDelegateForColumn(c));
    grid_->setColumnHidden(c, false);
    mine->resizeSection(c, theirs->sectionSize(c));
  }
  placing_ = false;
  setVisible(!frozen.isEmpty());
  showGridSort();
  fitOverGrid();
}

void FrozenColumns::fitOverGrid() {
  int width = 0;
  for (int c = 0; c < horizontalHeader()->count(); ++c) {
    if (!isColumnHidden(c)) width += grid_->horizontalHeader()->sectionSize(c);
  }
  const int frame = grid_->frameWidth();
  const int left =
      frame + (grid_->verticalHeader()->isVisible() ? grid_->verticalHeader()->width() : 0);
  horizontalHeader()->setFixedHeight(grid_->horizontalHeader()->height());
  setGeometry(left, frame, std::min(width, grid_->viewport()->width()),
              grid_->viewport()->height() + grid_->horizontalHeader()->height());
  grid_->setFrozenWidth(isVisible() ? width : 0);
}

void FrozenColumns::followWidth(int column, int, int newSize) {
  if (isColumnHidden(column) || newSize <= 0) return;
  if (horizontalHeader()->sectionSize(column) != newSize)
    horizontalHeader()->resizeSection(column, newSize);
  fitOverGrid();
}

void FrozenColumns::takeWidth(int column, int, int newSize) {
  if (resetting_ || placing_ || isColumnHidden(column) || newSize <= 0) return;
  if (grid_->horizontalHeader()->sectionSize(column) != newSize)
    grid_->horizontalHeader()->resizeSection(column, newSize);
}

void FrozenColumns::showGridSort() {
  const QHeaderView* theirs = grid_->horizontalHeader();
  horizontalHeader()->setSortIndicator(theirs->sortIndicatorSection(),
                                       theirs->sortIndicatorOrder());
}

bool FrozenColumns::eventFilter(QObject* watched, QEvent* e) {
  if (watched == grid_ && e->type() == QEvent::Resize) fitOverGrid();
  return QTableView::eventFilter(watched, e);
}

}  // namespace qiv
