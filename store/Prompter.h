#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qiv {

class Error;

// Every message box, question and input box of the system goes through this,
// so that the windows, the command-line companion and the tests each show
// them their own way.
class Prompter {
 public:
  enum class Icon { None, Exclamation, Warning, Question, Information, Critical };

  virtual ~Prompter() = default;

  // A message with an OK button.
  virtual void message(const QString& text, const QString& caption, Icon icon = Icon::None) = 0;
  // A message with several buttons (buttons[0] is OK, the default); returns the
  // index of the button chosen.
  virtual int choose(const QString& text, const QString& caption, Icon icon,
                     const QStringList& buttons) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool askYesNo(const QString& text, const QString& caption, Icon icon = Icon::None) = 0;
  // A one-line input box; nothing when cancelled.
  virtual std::optional<QString> input(const QString& prompt, const QString& caption,
                                       const QString& initial = {}) = 0;
  virtual void beep() = 0;
  // The hourglass pointer on or off.
  virtual void setBusy(bool busy) = 0;
  // Shows that the program waits for another one (text says what for), and
  // is called again now and then while the wait goes on; false when the
  // operator cancels the wait. Unless shown otherwise, a wait goes on quietly.
  virtual bool waiting(const QString& text, qint64 waitedMs);
  // The wait shown by waiting() is over.
  virtual void waitOver() {}

  // An error as a person is told it: its message under its caption.
  void error(const Error& e);
};

// A prompter that only tells: a question is told as its message and
// answered with its first or cautious choice (OK, No), an input box is
// cancelled, and there is no beep or hourglass. What is told, and where, is
// the one thing each kind says.
class MessagePrompter : public Prompter {
 public:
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

// Shows nothing: for work done out of sight, such as the parts of a billing
// run, whose messages are counted and told by the run itself.
class SilentPrompter final : public MessagePrompter {
 public:
  void message(const QString&, const QString&, Icon) override {}
};

// The hourglass for the lifetime of the object.
class BusyCursor {
 public:
  explicit BusyCursor(Prompter& p) : p_(p) { p_.setBusy(true); }
  ~BusyCursor() { p_.setBusy(false); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  Prompter& p_;
};

// The prompter the windows use; set once at start-up (and by tests).
Prompter& prompter();
void setPrompter(Prompter* p);

}  // namespace qiv
