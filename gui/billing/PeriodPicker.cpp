/*
 * Gives a line edit a button whose popup holds either a calendar or a time editor, chosen once in
 * the constructor. A click runs open(), which seeds the popup from the field's text; a pick writes
 * text back, closes the popup and returns the focus. Only one of calendar_ and time_ is set, and a
 * null calendar_ tells open() that it serves a time.
 */
#include "gui/billing/PeriodPicker.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTimeEdit>
#include <QWidgetAction>
#include <cmath>

#include "billing/DateText.h"

namespace qiv {

namespace {

// Day 0 of the numbers recognizeDate() yields: the whole part counts days from here, so 45292 is
// 2024-01-01, and the fraction is the time of day.
const QDate kDayZero(1899, 12, 30);

}  // namespace

PeriodPicker::PeriodPicker(QLineEdit* field, Kind kind, QWidget* parent)
    : QToolButton(parent), field_(field), kind_(kind), menu_(new QMenu(this)) {
  setObjectName(field->objectName() + QStringLiteral("Pick"));
  setText(QStringLiteral("…"));
  setToolTip(kind == Kind::Date ? QStringLiteral("从日历中选择日期") : QStringLiteral("选择时间"));
  menu_->setObjectName(objectName() + QStringLiteral("Popup"));
  auto* action = new QWidgetAction(menu_);
  if (kind == Kind::Date) {
    calendar_ = new QCalendarWidget;
    calendar_->setObjectName(QStringLiteral("calendar"));
    calendar_->setGridVisible(true);
    // A click or Enter on a day takes it.
    connect(calendar_, &QCalendarWidget::activated, this, &PeriodPicker::pickDate);
    connect(calendar_, &QCalendarWidget::clicked, this, &PeriodPicker::pickDate);
    action->setDefaultWidget(calendar_);
  } else {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    time_ = new QTimeEdit(box);
    time_->setObjectName(QStringLiteral("time"));
    time_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    auto* ok = new QPushButton(QStringLiteral("确定"), box);
    ok->setObjectName(QStringLiteral("timeOk"));
    connect(ok, &QPushButton::clicked, this, &PeriodPicker::pickTime);
    // editingFinished comes on Enter but also when the focus leaves. The test lets only Enter take
    // the time, so closing the popup or moving to the button does not write into the field.
    connect(time_, &QTimeEdit::editingFinished, this, [this] {
      if (menu_->isVisible() && time_->hasFocus()) pickTime();
    });
    row->addWidget(time_);
    row->addWidget(ok);
    action->setDefaultWidget(box);
  }
  menu_->addAction(action);
  connect(this, &QToolButton::clicked, this, &PeriodPicker::open);
}

void PeriodPicker::open() {
  // Starts from what the field holds, when it reads as a date or time.
  const std::optional<double> v = recognizeDate(field_->text());
  if (calendar_) {
    QDate d = QDate::currentDate();
    // A value below 1 is a bare time of day with no date in it, so the calendar stays on today.
    if (v && *v >= 1) d = kDayZero.addDays(qint64(std::floor(*v)));
    calendar_->setSelectedDate(d);
  } else {
    QTime t(0, 0, 0);
    if (v) {
      const double frac = *v - std::floor(*v);
      // Rounds to whole seconds: 0.75 gives 64800, which is 18:00:00. A fraction such as 0.999999
      // rounds up to 86400, and the remainder turns that into 00:00:00.
      t = QTime(0, 0, 0).addSecs(int(std::lround(frac * 86400.0)) % 86400);
    }
    time_->setTime(t);
  }
  menu_->popup(mapToGlobal(QPoint(0, height())));
  if (calendar_) {
    calendar_->setFocus();
  } else {
    time_->setFocus();
  }
}

void PeriodPicker::pickDate() {
  field_->setText(calendar_->selectedDate().toString(QStringLiteral("yyyy-MM-dd")));
  menu_->close();
  field_->setFocus();
}

void PeriodPicker::pickTime() {
  field_->setText(time_->time().toString(QStringLiteral("HH:mm:ss")));
  menu_->close();
  field_->setFocus();
}

}  // namespace qiv
