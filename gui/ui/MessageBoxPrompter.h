#pragma once

#include <QPointer>

#include "store/Prompter.h"

class QProgressDialog;

namespace qiv::ui {

// Message boxes, questions and input boxes as real modal Qt dialogs.
class MessageBoxPrompter final : public Prompter {
 public:
  void message(const QString& text, const QString& caption, Icon icon = Icon::None) override;
  int choose(const QString& text, const QString& caption, Icon icon,
             const QStringList& buttons) override;
  bool askYesNo(const QString& text, const QString& caption, Icon icon = Icon::None) override;
  std::optional<QString> input(const QString& prompt, const QString& caption,
                               const QString& initial = {}) override;
  void beep() override;
  void setBusy(bool busy) override;
  // A window over the others with the text and 取消 while the wait goes on.
  bool waiting(const QString& text, qint64 waitedMs) override;
  void waitOver() override;

 private:
  QPointer<QProgressDialog> wait_;
  bool waitShown_ = false;
};

}  // namespace qiv::ui
