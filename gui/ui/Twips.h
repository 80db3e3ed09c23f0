#pragma once

#include <QFont>
#include <QRect>
#include <QString>

namespace qiv::ui {

// The windows are laid out in twips; at 96 dpi a pixel is 15 twips.
constexpr int px(int twips) { return (twips * 2 + 15) / 30; }
constexpr int twips(int pixels) { return pixels * 15; }
inline QRect rectTw(int left, int top, int width, int height) {
  return QRect(px(left), px(top), px(width), px(height));
}

// A font asked for by its designed family; fontconfig falls back to an
// installed CJK font when the family is missing.
QFont designFont(const QString& family, double pointSize);

}  // namespace qiv::ui
