#pragma once

#include <QDialog>
#include <QPlainTextEdit>

namespace qiv {

// Shows the mail sender's usage text. Nothing typed into it is kept: every
// opening builds the window, and its text, afresh.
class AboutFrm : public QDialog {
  Q_OBJECT

 public:
  explicit AboutFrm(QWidget* parent = nullptr);

 private:
  QPlainTextEdit* Text1;
};

}  // namespace qiv
