#pragma once

#include <QMap>

#include "store/Prompter.h"

namespace qiv {

// Prints every message to standard error as "caption: text" and answers
// questions with preset answers (No and Cancel unless set), for qivctl.
class StderrPrompter final : public Prompter {
 public:
  void setYesToAll(bool yes) { yes_ = yes; }

  void message(const QString& text, const QString& caption, Icon icon = Icon::None) override;
  int choose(const QString& text, const QString& caption, Icon icon,
             const QStringList& buttons) override;
  bool askYesNo(const QString& text, const QString& caption, Icon icon = Icon::None) override;
  std::optional<QString> input(const QString& prompt, const QString& caption,
                               const QString& initial = {}) override;
  void beep() override {}
  void setBusy(bool) override {}

  int messageCount() const { return count_; }

 private:
  bool yes_ = false;
  int count_ = 0;
};

}  // namespace qiv
