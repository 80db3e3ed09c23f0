#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <utility>

namespace qiv {

// The output format editor: the keys of the settings section "system" with
// their values in seven rows. Only the values can be edited; OK writes back
// the keys it showed, Cancel and the close box write nothing. A section with
// more than seven keys shows the first seven and writes back only those.
// The rows are control arrays: every label has the objectName "KeyLabel",
// every box "ValueTxt", and the property "index" gives the row (0 to 6).
class OutPutFmt : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kRows = 7;

  explicit OutPutFmt(QWidget* parent = nullptr);

 private slots:
  void OkBtn_Click();
  void CancelBtn_Click();

 private:
  std::array<QLabel*, kRows> KeyLabel{};
  std::array<QLineEdit*, kRows> ValueTxt{};
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

  // Fills the rows from the section; runs once, when the window is created.
  void Form_Load();

  int shown_ = 0;  // rows that hold a key
  // Each row's value as read and as the box showed it then.
  std::array<std::pair<QString, QString>, kRows> loaded_;
};

}  // namespace qiv
