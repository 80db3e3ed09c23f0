#pragma once

#include <QLineEdit>
#include <QToolButton>

class QCalendarWidget;
class QMenu;
class QTimeEdit;

namespace qiv {

// The small button beside a period field: a calendar for a date field, a
// time of day for a time field. The pick is written into the field in a form
// the field's check accepts, and the focus goes back to the field, so Enter
// goes on from there; typing stays as it was.
class PeriodPicker : public QToolButton {
  Q_OBJECT

 public:
  enum class Kind { Date, Time };
  PeriodPicker(QLineEdit* field, Kind kind, QWidget* parent);

  // The popup, open after a click (for tests and for the keyboard).
  QMenu* popup() const { return menu_; }

 private:
  void open();
  void pickDate();
  void pickTime();

  QLineEdit* field_;
  Kind kind_;
  QMenu* menu_;
  QCalendarWidget* calendar_ = nullptr;
  QTimeEdit* time_ = nullptr;
};

}  // namespace qiv
