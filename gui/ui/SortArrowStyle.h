#pragma once

#include <QProxyStyle>

namespace qiv::ui {

// The sort arrow of a grid header drawn the same way under every style: up
// for ascending, down for descending. Qt hands the header's styles the
// opposite flag for an ascending sort, and some of them draw that flag
// pointing down, others up.
class SortArrowStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

  // Gives header (and any view that shares its look) this style; it lives as
  // long as the header.
  static void apply(QWidget* header);
};

}  // namespace qiv::ui
