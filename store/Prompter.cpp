/*
 * Routes messages and questions to the prompter that was set, or to a fallback that prints
 * messages to standard error and answers without waiting for anyone. The choice is made at each
 * prompter() call, so a reference kept from before setPrompter() still leads to the old one.
 */
#include "store/Prompter.h"

#include <cstdio>

#include "store/Error.h"

namespace qiv {

namespace {

// Until a program sets its own, messages go to standard error.
class FallbackPrompter final : public Prompter {
 public:
  void message(const QString& text, const QString& caption, Icon) override {
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(caption), qUtf8Printable(text));
  }
  int choose(const QString& text, const QString& caption, Icon icon, const QStringList&) override {
    message(text, caption, icon);
    return 0;
  }
  bool askYesNo(const QString& text, const QString& caption, Icon icon) override {
    message(text, caption, icon);
    return false;
  }
  std::optional<QString> input(const QString&, const QString&, const QString&) override {
    return std::nullopt;
  }
  void beep() override {}
  void setBusy(bool) override {}
};

// Not owned: the object must outlive its use here, and null brings the fallback back.
Prompter* current = nullptr;

}  // namespace

bool Prompter::waiting(const QString&, qint64) { return true; }

Prompter& prompter() {
  static FallbackPrompter fallback;
  return current ? *current : fallback;
}

void setPrompter(Prompter* p) { current = p; }

void Prompter::error(const Error& e) { message(e.message(), e.caption(), Icon::Exclamation); }

}  // namespace qiv
