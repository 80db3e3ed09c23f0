#pragma once

#include "store/Prompter.h"

namespace qiv {

// Prints every message to standard error as "caption: text" and answers
// every question with No and every input box with Cancel, for qivctl.
class StderrPrompter final : public MessagePrompter {
 public:
  void message(const QString& text, const QString& caption, Icon icon = Icon::None) override;
  // The prompt is told too.
  std::optional<QString> input(const QString& prompt, const QString& caption,
                               const QString& initial = {}) override;
  // Says once that it waits; the wait ends with the lock or the limit.
  bool waiting(const QString& text, qint64 waitedMs) override;
  void waitOver() override { waitShown_ = false; }

 private:
  bool waitShown_ = false;
};

}  // namespace qiv
