#pragma once

#include <QDialog>
#include <QPushButton>

namespace qiv {

// The configuration menu: one button per editor, each opening it modally
// and afresh, and one to close the menu.
class Options : public QDialog {
  Q_OBJECT

 public:
  explicit Options(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QPushButton* ModifyUser;
  QPushButton* Command2;
  QPushButton* ModifyIP;
  QPushButton* ModifyTime;
  QPushButton* ModifyGeneral;
  QPushButton* Command1;
  QPushButton* ModifyPay;  // 缴费记录

  void ModifyUser_Click();
  void Command2_Click();
  void ModifyIP_Click();
  void ModifyTime_Click();
  void ModifyGeneral_Click();
  void Command1_Click();
  void ModifyPay_Click();
  template <class Editor>
  void openEditor();
};

}  // namespace qiv
