#include "store/Prompter.h"

#include <cstdio>

#include "store/Error.h"

namespace qiv {

namespace {

// Until a program sets its own, messages go to standard error.
class FallbackPrompter final : public MessagePrompter {
 public:
  void message(const QString& text, const QString& caption, Icon) override {
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(caption), qUtf8Printable(text));
  }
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
