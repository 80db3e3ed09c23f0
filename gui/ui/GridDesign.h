#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

#include "gui/ui/GridTexts.h"

namespace qiv {

// What one grid window differs in from the others. Positions and sizes in twips.
struct GridDesign {
  QString name;          // the window's objectName
  QString recordSource;  // opened as a dynaset
  QString gridCaption;   // shown above the grid; empty for none
  QSize size;            // the window
  QRect data1;           // the navigation bar
  GridTexts texts = GridTexts::english();
  // The load step sets the open options to 0 and refreshes the data source.
  bool reopenOnLoad = false;
  // The data source opens the file read-only: the grid offers edits, the
  // engine refuses them.
  bool readOnly = false;
  // The grid only shows the rows: no editing in place, no row for adding
  // (the * row), no Delete.
  bool viewOnly = false;
  // Where the grid is placed; without it the grid is docked under the bar and
  // spans the window's width.
  std::optional<QRect> grid;
  // The close button sits this much lower than the other three.
  int closeTop = 0;
  // The window's size is remembered between runs (its column widths always are).
  bool rememberSize = false;
  // The database file; empty for the data folder's.
  QString databasePath;
};

}  // namespace qiv
