#include "ui/GridWindow.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "store/DbError.h"
#include "store/Prompter.h"
#include "ui/Twips.h"

namespace qiv {

namespace {

constexpr int kBarHeight = 330;
// Twips of the window's height that the grid leaves to the bar's height and
// the frame.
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

GridWindow::GridWindow(GridSpec spec, QWidget* parent) : QDialog(parent), spec_(std::move(spec)) {
  setObjectName(spec_.name);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setFont(ui::designFont(QStringLiteral("宋体"), 9));
  setGeometry(ui::rectTw(1650, 1545, spec_.size.width(), spec_.size.height()));

  Data1 = new DataSource(this);
  Data1->setObjectName(QStringLiteral("Data1"));
  Data1->setRecordSource(spec_.recordSource);
  Data1->setReadOnly(spec_.readOnly);
  Data1->setDatabasePath(spec_.databasePath);

  // Created first, so that every other control stays in front of it.
  gridArea = new QWidget(this);
  gridArea->setObjectName(QStringLiteral("gridArea"));
  auto* column = new QVBoxLayout(gridArea);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (!spec_.gridCaption.isEmpty()) {
    gridCaption = new QLabel(spec_.gridCaption, gridArea);
    gridCaption->setObjectName(QStringLiteral("gridCaption"));
    gridCaption->setAlignment(Qt::AlignCenter);
    gridCaption->setFrameShape(QFrame::Panel);
    gridCaption->setFrameShadow(QFrame::Raised);
    gridCaption->setMargin(2);
    column->addWidget(gridCaption);
  }
  grdDataGrid = new DataGrid(gridArea);
  grdDataGrid->setObjectName(QStringLiteral("grdDataGrid"));
  grdDataGrid->setDataSource(Data1);
  column->addWidget(grdDataGrid, 1);
  if (spec_.grid) {
    const QRect& g = *spec_.grid;
    gridArea->setGeometry(ui::rectTw(g.x(), g.y(), g.width(), g.height()));
  } else {
    gridArea->setGeometry(0, ui::px(kBarHeight), width(), height() - ui::px(kBarHeight));
  }

  picButtons = new QWidget(this);
  picButtons->setObjectName(QStringLiteral("picButtons"));
  picButtons->setGeometry(0, 0, width(), ui::px(kBarHeight));
  cmdRefresh = barButton(picButtons, "cmdRefresh", QStringLiteral("刷新"), 0, 0, 1462);
  cmdSort = barButton(picButtons, "cmdSort", QStringLiteral("排序"), 1462, 0, 1462);
  cmdFilter = barButton(picButtons, "cmdFilter", QStringLiteral("过滤"), 2924, 0, 1462);
  cmdClose = barButton(picButtons, "cmdClose", QStringLiteral("关闭"), 4398, spec_.closeTop, 1437);

  Data1Bar = new DataBar(grdDataGrid, QStringLiteral("Data1"), this);
  Data1Bar->setObjectName(QStringLiteral("Data1Bar"));
  const QRect& d = spec_.data1;
  Data1Bar->setGeometry(ui::rectTw(d.x(), d.y(), d.width(), d.height()));

  connect(cmdRefresh, &QPushButton::clicked, this, &GridWindow::cmdRefresh_Click);
  connect(cmdSort, &QPushButton::clicked, this, &GridWindow::cmdSort_Click);
  connect(cmdFilter, &QPushButton::clicked, this, &GridWindow::cmdFilter_Click);
  connect(cmdClose, &QPushButton::clicked, this, &GridWindow::cmdClose_Click);
  connect(grdDataGrid, &DataGrid::HeadClick, this, &GridWindow::grdDataGrid_HeadClick);
  connect(grdDataGrid, &DataGrid::MouseUp, this, &GridWindow::grdDataGrid_MouseUp);
  Data1->setConfirmDelete([this] { return grdDataGrid_BeforeDelete(); });
  Data1->setConfirmUpdate([this] { return grdDataGrid_BeforeUpdate(); });
}

GridWindow::~GridWindow() {
  Data1->stopWriting();
  disconnect(grdDataGrid, nullptr, this, nullptr);
  Data1->setConfirmDelete({});
  Data1->setConfirmUpdate({});
}

void GridWindow::Load() {
  try {
    if (spec_.reopenOnLoad) Data1->setOptions(0);
    // The data source opens its record source whenever its window loads.
    Data1->refresh();
    setWindowTitle(Data1->recordSource().size() > 50 ? QStringLiteral("SQL Statement")
                                                     : Data1->recordSource());
    loadMore();
  } catch (const DbError& e) {
    reportError(e);
    loadFailed_ = true;
    hide();
  }
  fitGrid();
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
  grdDataGrid->endEdit();
  QDialog::done(r);
}

void GridWindow::reportError(const DbError& e) {
  prompter().message(e.explained(spec_.texts.errorPrefix), kError, Prompter::Icon::Exclamation);
}

void GridWindow::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  fitGrid();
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

void GridWindow::fitGrid() {
  if (isMinimized()) return;
  picButtons->resize(width(), picButtons->height());
  const int heightTw =
      ui::twips(frameGeometry().height()) - ui::twips(picButtons->height()) - kGridAllowance;
  // A window too small for the grid leaves it as it was.
  if (heightTw < 0) return;
  const int w = spec_.grid ? gridArea->width() : width();
  gridArea->resize(w, ui::px(heightTw));
}

void GridWindow::cmdRefresh_Click() {
  grdDataGrid->endEdit();
  try {
    Data1->requery();
  } catch (const DbError& e) {
    reportError(e);
  }
}

void GridWindow::cmdSort_Click() { sortOrFilter(true); }

void GridWindow::cmdFilter_Click() { sortOrFilter(false); }

void GridWindow::sortOrFilter(bool sort) {
  // The rows are about to be replaced: a row being edited is written first.
  grdDataGrid->endEdit();
  const GridTexts& t = spec_.texts;
  Prompter& p = prompter();
  if (Data1->recordsetType() == RecordsetType::Table) {
    p.beep();
    p.message(sort ? t.sortRefused : t.filterRefused, kError, Prompter::Icon::Exclamation);
    return;
  }
  try {
    Recordset& current = Data1->recordset();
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
    Data1->setRecordset(sort ? current.withSort(text) : current.withFilter(text));
  } catch (const DbError& e) {
    reportError(e);
  }
}

void GridWindow::cmdClose_Click() { close(); }

void GridWindow::grdDataGrid_HeadClick(int colIndex) {
  if (Data1->recordsetType() == RecordsetType::Table || !Data1->isOpen()) return;
  const QString name = Data1->recordset().fieldName(colIndex);
  if (name.isEmpty()) return;
  if (shift_ != 0) {
    pendingSort_ = "[" + name + "] desc";
    shift_ = 0;
  } else {
    pendingSort_ = "[" + name + "]";
  }
  cmdSort_Click();
  pendingSort_.clear();
}

void GridWindow::grdDataGrid_MouseUp(int, qint16 shift) { shift_ = shift; }

bool GridWindow::grdDataGrid_BeforeDelete() {
  return prompter().askYesNo(spec_.texts.deleteQuestion, kChoose, Prompter::Icon::Question);
}

bool GridWindow::grdDataGrid_BeforeUpdate() {
  return prompter().askYesNo(spec_.texts.updateQuestion, kChoose, Prompter::Icon::Question);
}

}  // namespace qiv
