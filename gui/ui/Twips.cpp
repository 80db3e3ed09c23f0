/*
 * Builds a designed font; the point size may be a fraction, such as 10.5.
 */
#include "gui/ui/Twips.h"

namespace qiv::ui {

QFont designFont(const QString& family, double pointSize) {
  QFont f(family);
  f.setPointSizeF(pointSize);
  f.setStyleHint(QFont::AnyStyle, QFont::PreferMatch);
  return f;
}

}  // namespace qiv::ui
