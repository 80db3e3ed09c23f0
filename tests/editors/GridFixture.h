#pragma once

#include <QCoreApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "gui/ui/DataGrid.h"
#include "gui/ui/DataSource.h"
#include "store/Database.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Widgets.h"

namespace qiv::test {

// A fresh data folder with a database file that a test fills with SQL; the
// windows open the same file on their own connection.
struct GridFixture {
  TestEnv env;
  ScriptedPrompter prompts;
  Database db = Database::open(env.databasePath());

  qint64 count(const QString& sql) {
    Statement st = db.prepare(sql);
    return st.step() ? st.int64(0) : -1;
  }
  QStringList column(const QString& sql) {
    QStringList out;
    Statement st = db.prepare(sql);
    while (st.step()) out.append(st.text(0));
    return out;
  }
};

// The parts of a grid window, found by their object names.
inline DataGrid* grid(const QObject& window) { return child<DataGrid>(window, "grdDataGrid"); }
inline DataSource* data1(const QObject& window) { return child<DataSource>(window, "Data1"); }
inline QPushButton* button(const QObject& window, const char* name) {
  return child<QPushButton>(window, name);
}

// The shown values of one column, the row for adding excluded.
inline QStringList shown(DataSource* ds, int col) {
  QStringList out;
  for (int r = 0; r < ds->rowCount(); ++r) {
    if (!ds->isNewRow(r)) out.append(ds->index(r, col).data().toString());
  }
  return out;
}

// Clicks a column header, with the modifiers held, as the operator does.
inline void clickHeader(DataGrid* grid, int col, Qt::KeyboardModifiers mods = {}) {
  QHeaderView* h = grid->horizontalHeader();
  const QPoint at(h->sectionViewportPosition(col) + h->sectionSize(col) / 2, h->height() / 2);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, mods, at);
}

// Types text into a cell through the grid's own editor and commits it.
inline void typeInto(DataGrid* grid, int row, int col, const QString& text) {
  const QModelIndex idx = grid->model()->index(row, col);
  grid->setCurrentIndex(idx);
  grid->edit(idx);
  QLineEdit* editor = nullptr;
  for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>()) {
    if (e->isVisible()) editor = e;
  }
  QVERIFY(editor);
  editor->setText(text);
  QTest::keyClick(editor, Qt::Key_Return);
  // The delegate commits and closes the editor at the next turn of the loop.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Moves the current cell to another row, as a click there does; the row left
// is written.
inline void moveToRow(DataGrid* grid, int row) {
  const int col = std::max(0, grid->currentIndex().column());
  grid->setCurrentIndex(grid->model()->index(row, col));
}

}  // namespace qiv::test
