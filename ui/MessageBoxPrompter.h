#pragma once

#include "store/Prompter.h"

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
};

}  // namespace qiv::ui
