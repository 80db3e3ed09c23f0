#include "gui/ui/GridWindow.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/ui/Twips.h"
#include "gui/ui/WindowState.h"
#include "store/DbError.h"
#include "store/Prompter.h"

namespace qiv {

namespace {

constexpr int kBarHeight = 330;
// Twips of the window's height that the design leaves under the grid: the
// data bar's strip.
constexpr int kGridAllowance = 425;

const QString kError = QStringLiteral("错误");
const QString kChoose = QStringLiteral("请选择");

QPushButton* barButton(QWidget* parent, const char* name, const QString& caption, int left, int top,
                       int width) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QLatin1String(name));
  b->setGeometry(ui::rectTw(left, top, width, kBarHeight));
  b->setAutoDefault(false);
  return b;
}

}  // namespace

QString GridWindow::appTitle() { return QStringLiteral("qiv"); }

GridWindow::GridWindow(GridDesign design, QWidget* parent)
    : QDialog(parent), design_(std::move(design)) {
  setObjectName(design_.name);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setFont(ui::designFont(QStringLiteral("宋体"), 9));
  setGeometry(ui::rectTw(1650, 1545, design_.size.width(), design_.size.height()));

  data1_ = new DataSource(this);
  data1_->setObjectName(QStringLiteral("Data1"));
  data1_->setRecordSource(design_.recordSource);
  data1_->setReadOnly(design_.readOnly);
  data1_->setDatabasePath(design_.databasePath);

  // The parts of the column sit on one surface under every other control of
  // the window, so a member's own controls stay in front of them.
  body_ = new QWidget(this);
  gridArea_ = new QWidget(body_);
  gridArea_->setObjectName(QStringLiteral("gridArea"));
  auto* gridColumn = new QVBoxLayout(gridArea_);
  gridColumn->setContentsMargins(0, 0, 0, 0);
  gridColumn->setSpacing(0);
  if (!design_.gridCaption.isEmpty()) {
    gridCaption_ = new QLabel(design_.gridCaption, gridArea_);
    gridCaption_->setObjectName(QStringLiteral("gridCaption"));
    gridCaption_->setAlignment(Qt::AlignCenter);
    gridCaption_->setFrameShape(QFrame::Panel);
    gridCaption_->setFrameShadow(QFrame::Raised);
    gridCaption_->setMargin(2);
    gridColumn->addWidget(gridCaption_);
  }
  grid_ = new DataGrid(gridArea_);
  grid_->setObjectName(QStringLiteral("grdDataGrid"));
  grid_->setDataSource(data1_);
  grid_->setViewOnly(design_.viewOnly);
  gridColumn->addWidget(grid_, 1);
  // Under the grid while a filter or sort is in force: what it is, and the
  // way back to every row.
  sortFilterBar_ = new QWidget(gridArea_);
  sortFilterBar_->setObjectName(QStringLiteral("sortFilterBar"));
  auto* sortFilterRow = new QHBoxLayout(sortFilterBar_);
  sortFilterRow->setContentsMargins(2, 1, 0, 1);
  sortFilterLabel_ = new QLabel(sortFilterBar_);
  sortFilterLabel_->setObjectName(QStringLiteral("sortFilterText"));
  sortFilterLabel_->setTextFormat(Qt::PlainText);
  // A long text is cut at the right; the tooltip holds all of it.
  sortFilterLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  cmdClearSortFilter_ = new QPushButton(QStringLiteral("清除过滤和排序"), sortFilterBar_);
  cmdClearSortFilter_->setObjectName(QStringLiteral("cmdClearSortFilter"));
  cmdClearSortFilter_->setAutoDefault(false);
  sortFilterRow->addWidget(sortFilterLabel_, 1);
  sortFilterRow->addWidget(cmdClearSortFilter_);
  sortFilterBar_->hide();
  gridColumn->addWidget(sortFilterBar_);

  picButtons_ = new QWidget(this);
  picButtons_->setObjectName(QStringLiteral("picButtons"));
  picButtons_->setFixedHeight(ui::px(kBarHeight));
  cmdRefresh_ = barButton(picButtons_, "cmdRefresh", QStringLiteral("刷新"), 0, 0, 1462);
  cmdSort_ = barButton(picButtons_, "cmdSort", QStringLiteral("排序"), 1462, 0, 1462);
  cmdFilter_ = barButton(picButtons_, "cmdFilter", QStringLiteral("过滤"), 2924, 0, 1462);
  cmdClose_ =
      barButton(picButtons_, "cmdClose", QStringLiteral("关闭"), 4398, design_.closeTop, 1437);
  // The bar is never narrower than its buttons.
  picButtons_->setMinimumWidth(cmdClose_->geometry().right() + 1);

  dataBar_ = new DataBar(grid_, QStringLiteral("Data1"), this);
  dataBar_->setObjectName(QStringLiteral("Data1Bar"));
  const QRect& d = design_.data1;
  dataBar_->setFixedSize(ui::px(d.width()), ui::px(d.height()));

  column_ = new QVBoxLayout(body_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  column_->addWidget(picButtons_);

  // A grid placed lower than the bar leaves its designed room above it.
  auto* aboveArea = new QWidget(body_);
  above_ = new QVBoxLayout(aboveArea);
  above_->setContentsMargins(0, 0, 0, 0);
  above_->setSpacing(0);
  column_->addWidget(aboveArea);
  if (design_.grid) {
    const QRect& g = *design_.grid;
    aboveArea->setMinimumHeight(std::max(0, ui::px(g.y()) - ui::px(kBarHeight)));
    auto* gridRow = new QHBoxLayout;
    gridRow->setContentsMargins(0, 0, 0, 0);
    gridRow->addSpacing(ui::px(g.x()));
    gridRow->addWidget(gridArea_, 1);
    column_->addLayout(gridRow, 1);
  } else {
    column_->addWidget(gridArea_, 1);
  }

  // The data bar's strip: as high as the design leaves under the grid, the
  // bar at its designed left.
  auto* strip = new QWidget(body_);
  strip->setFixedHeight(std::max(ui::px(kGridAllowance), dataBar_->height()));
  auto* stripRow = new QHBoxLayout(strip);
  stripRow->setContentsMargins(0, 0, 0, 0);
  stripRow->setSpacing(0);
  stripRow->addSpacing(ui::px(d.x()));
  stripRow->addWidget(dataBar_, 0, Qt::AlignVCenter);
  stripRow->addStretch(1);
  column_->addWidget(strip);

  below_ = new QVBoxLayout;
  below_->setContentsMargins(0, 0, 0, 0);
  below_->setSpacing(0);
  column_->addLayout(below_);
  placeColumn();

  connect(cmdRefresh_, &QPushButton::clicked, this, &GridWindow::cmdRefresh_Click);
  connect(cmdSort_, &QPushButton::clicked, this, &GridWindow::cmdSort_Click);
  connect(cmdFilter_, &QPushButton::clicked, this, &GridWindow::cmdFilter_Click);
  connect(cmdClose_, &QPushButton::clicked, this, &GridWindow::cmdClose_Click);
  connect(cmdClearSortFilter_, &QPushButton::clicked, this, &GridWindow::cmdClearSortFilter_Click);
  connect(data1_, &QAbstractItemModel::modelReset, this, &GridWindow::showSortFilter);
  connect(grid_, &DataGrid::HeadClick, this, &GridWindow::grdDataGrid_HeadClick);
  connect(grid_, &DataGrid::MouseUp, this, &GridWindow::grdDataGrid_MouseUp);
  data1_->setConfirmDelete([this] { return grdDataGrid_BeforeDelete(); });
  data1_->setConfirmUpdate([this] { return grdDataGrid_BeforeUpdate(); });
}

GridWindow::~GridWindow() {
  data1_->stopWriting();
  disconnect(grid_, nullptr, this, nullptr);
  data1_->setConfirmDelete({});
  data1_->setConfirmUpdate({});
}

void GridWindow::Load() {
  try {
    if (design_.reopenOnLoad) data1_->setOptions(0);
    // The data source opens its record source whenever its window loads.
    data1_->refresh();
    setWindowTitle(data1_->recordSource().size() > 50 ? QStringLiteral("SQL Statement")
                                                      : data1_->recordSource());
    loadMore();
    restoreLayout();
  } catch (const DbError& e) {
    reportError(e);
    loadFailed_ = true;
    hide();
  }
}

void GridWindow::restoreLayout() {
  grid_->setColumnWidths(ui::WindowState::columnWidths(design_.name));
  if (!design_.rememberSize) return;
  if (const auto saved = ui::WindowState::size(design_.name)) {
    if (saved->maximized) {
      setWindowState(windowState() | Qt::WindowMaximized);
    } else {
      setWindowState(windowState() & ~Qt::WindowMaximized);
      resize(saved->size.expandedTo(minimumSize()));
    }
  }
}

void GridWindow::saveLayout() {
  if (loadFailed_) return;
  ui::WindowState::setColumnWidths(design_.name, grid_->columnWidths());
  if (!design_.rememberSize) return;
  const bool maximized = isMaximized();
  const QSize normal = maximized && normalGeometry().isValid() ? normalGeometry().size() : size();
  ui::WindowState::setSize(design_.name, {normal, maximized});
}

QString GridWindow::sortFilterText() const {
  if (!data1_->isOpen()) return {};
  const Recordset& rs = data1_->recordset();
  QStringList parts;
  if (!rs.filterText().isEmpty())
    parts << QStringLiteral("过滤：%1").arg(readableFilter(rs.filterText()));
  if (!rs.sortText().isEmpty()) parts << QStringLiteral("排序：%1").arg(rs.sortText());
  return parts.join(QStringLiteral("　"));
}

QString GridWindow::readableFilter(const QString& filterText) {
  QString t = filterText;
  // Each condition's bracket closes on a line of its own (after a possible
  // "--" comment); shown on the condition's line.
  t.replace(QStringLiteral("\n)"), QStringLiteral(")"));
  t.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return t;
}

void GridWindow::showSortFilter() {
  const QString text = sortFilterText();
  sortFilterLabel_->setText(text);
  sortFilterLabel_->setToolTip(text);
  sortFilterBar_->setVisible(!text.isEmpty());
}

void GridWindow::cmdClearSortFilter_Click() {
  if (!grid_->endEdit()) return;
  try {
    data1_->clearSortAndFilter();
  } catch (const DbError& e) {
    reportError(e);
  }
}

int GridWindow::exec() {
  if (loadFailed_) return QDialog::Rejected;
  return QDialog::exec();
}

void GridWindow::setVisible(bool visible) {
  if (visible && loadFailed_) return;
  QDialog::setVisible(visible);
}

void GridWindow::done(int r) {
  // A row refused for correction keeps the window open; Escape drops it.
  if (!grid_->endEdit()) return;
  saveLayout();
  QDialog::done(r);
}

void GridWindow::reportError(const DbError& e) {
  prompter().message(e.explained(design_.texts.errorPrefix), kError, Prompter::Icon::Exclamation);
}

void GridWindow::keyPressEvent(QKeyEvent* e) {
  // The window closes by its close button or its close box only: Escape
  // typed in the grid or in the bill text must not take the window away.
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void GridWindow::placeColumn() {
  // Minimised, or too low for its parts, the column keeps its places.
  if (isMinimized() || height() < column_->minimumSize().height()) return;
  // Too narrow, it is cut at the right rather than squeezed.
  body_->setGeometry(0, 0, std::max(width(), column_->minimumSize().width()), height());
}

void GridWindow::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  placeColumn();
}

void GridWindow::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange) placeColumn();
}

void GridWindow::cmdRefresh_Click() {
  if (!grid_->endEdit()) return;
  try {
    data1_->requery();
  } catch (const DbError& e) {
    reportError(e);
  }
}

void GridWindow::cmdSort_Click() { sortOrFilter(true); }

void GridWindow::cmdFilter_Click() { sortOrFilter(false); }

void GridWindow::sortOrFilter(bool sort) {
  // The rows are about to be replaced: a row being edited is written first.
  if (!grid_->endEdit()) return;
  const GridTexts& t = design_.texts;
  Prompter& p = prompter();
  if (data1_->recordsetType() == RecordsetType::Table) {
    p.beep();
    p.message(sort ? t.sortRefused : t.filterRefused, kError, Prompter::Icon::Exclamation);
    return;
  }
  try {
    Recordset& current = data1_->recordset();
    QString text;
    if (sort && !pendingSort_.isEmpty()) {
      text = pendingSort_;
    } else {
      const std::optional<QString> answer =
          p.input(sort ? t.sortPrompt : t.filterPrompt, appTitle());
      if (!answer || answer->isEmpty()) return;
      text = *answer;
    }
    BusyCursor busy(p);
    // The current record set is replaced only by one that opened.
    data1_->setRecordset(sort ? current.withSort(text) : current.withFilter(text));
  } catch (const DbError& e) {
    reportError(e);
  }
}

void GridWindow::cmdClose_Click() { close(); }

void GridWindow::grdDataGrid_HeadClick(int colIndex) {
  if (data1_->recordsetType() == RecordsetType::Table || !data1_->isOpen()) return;
  const QString name = data1_->recordset().fieldName(colIndex);
  if (name.isEmpty()) return;
  // A second click on the header the rows are sorted by turns the order round.
  const auto key = data1_->recordset().sortKey();
  const bool again = key && key->field == colIndex;
  if (shift_ != 0) {
    pendingSort_ = "[" + name + "] desc";
    shift_ = 0;
  } else if (again && !key->descending) {
    pendingSort_ = "[" + name + "] desc";
  } else {
    pendingSort_ = "[" + name + "]";
  }
  cmdSort_Click();
  pendingSort_.clear();
}

void GridWindow::grdDataGrid_MouseUp(int, qint16 shift) { shift_ = shift; }

bool GridWindow::grdDataGrid_BeforeDelete() {
  return prompter().askYesNo(design_.texts.deleteQuestion, kChoose, Prompter::Icon::Question);
}

bool GridWindow::grdDataGrid_BeforeUpdate() {
  return prompter().askYesNo(design_.texts.updateQuestion, kChoose, Prompter::Icon::Question);
}

}  // namespace qiv
