/*
 * Moves a grid's current row from four arrow buttons. Each button works out a target row and hands
 * it to go, which fetches rows if needed, limits the target to real records and selects it.
 */
#include "gui/ui/DataBar.h"

#include <QHBoxLayout>

#include "gui/ui/DataGrid.h"
#include "gui/ui/DataSource.h"

namespace qiv {

namespace {

QToolButton* arrow(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QLatin1String(name));
  b->setText(text);
  b->setAutoRaise(false);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  return b;
}

}  // namespace

DataBar::DataBar(DataGrid* grid, const QString& text, QWidget* parent)
    : QFrame(parent), grid_(grid) {
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Sunken);
  first_ = arrow(this, "first", QStringLiteral("|◀"));
  previous_ = arrow(this, "previous", QStringLiteral("◀"));
  next_ = arrow(this, "next", QStringLiteral("▶"));
  last_ = arrow(this, "last", QStringLiteral("▶|"));
  caption_ = new QLabel(text, this);
  caption_->setObjectName(QStringLiteral("caption"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(1, 1, 1, 1);
  row->setSpacing(0);
  row->addWidget(first_);
  row->addWidget(previous_);
  row->addWidget(caption_, 1);
  row->addWidget(next_);
  row->addWidget(last_);

  connect(first_, &QToolButton::clicked, this, [this] { go(0); });
  // With no current cell the row is -1, so both this button and the next one lead to row 0.
  connect(previous_, &QToolButton::clicked, this,
          [this] { go(std::max(0, grid_->currentIndex().row() - 1)); });
  connect(next_, &QToolButton::clicked, this, [this] { go(grid_->currentIndex().row() + 1); });
  connect(last_, &QToolButton::clicked, this, [this] {
    DataSource* ds = grid_->dataSource();
    if (!ds) return;
    while (ds->canFetchMore({})) ds->fetchMore({});
    // In an editable grid this may be the row for adding: 300 records give 301 rows, and go steps
    // back from 300 to 299.
    go(ds->rowCount() - 1);
  });
}

void DataBar::go(int row) {
  DataSource* ds = grid_->dataSource();
  if (!ds) return;
  // One batch is enough for the next button, which asks for at most one row past those shown.
  if (row >= ds->rowCount() && ds->canFetchMore({})) ds->fetchMore({});
  // The empty row for adding is not a record.
  int lastRecord = ds->rowCount() - 1;
  if (lastRecord >= 0 && ds->isNewRow(lastRecord)) --lastRecord;
  row = std::min(row, lastRecord);
  // No records, or only the row for adding, leaves nothing to move to.
  if (row < 0) return;
  const int col = std::max(0, grid_->currentIndex().column());
  // Leaving a changed row makes the grid write it; if it is refused, the grid returns to it
  // afterwards.
  grid_->setCurrentIndex(ds->index(row, col));
  grid_->scrollTo(grid_->currentIndex());
}

}  // namespace qiv
