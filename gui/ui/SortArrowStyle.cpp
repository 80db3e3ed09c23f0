#include "gui/ui/SortArrowStyle.h"

#include <QApplication>
#include <QStyleFactory>
#include <QStyleOptionHeader>

namespace qiv::ui {

void SortArrowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
  const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
  if (element != PE_IndicatorHeaderArrow || !header) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  // QHeaderView marks an ascending sort SortDown and a descending one SortUp.
  PrimitiveElement arrow;
  if (header->sortIndicator == QStyleOptionHeader::SortDown) {
    arrow = PE_IndicatorArrowUp;
  } else if (header->sortIndicator == QStyleOptionHeader::SortUp) {
    arrow = PE_IndicatorArrowDown;
  } else {
    return;
  }
  QStyleOption plain(*option);
  plain.state &= ~(State_Sunken | State_On);
  QProxyStyle::drawPrimitive(arrow, &plain, painter, widget);
}

void SortArrowStyle::apply(QWidget* header) {
  // A style of its own per header, on the application's style of the moment.
  auto* style = new SortArrowStyle(QStyleFactory::create(QApplication::style()->name()));
  style->setParent(header);
  header->setStyle(style);
}

}  // namespace qiv::ui
