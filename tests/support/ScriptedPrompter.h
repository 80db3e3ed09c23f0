#pragma once

#include <QList>
#include <QQueue>
#include <QStringList>

#include "store/Prompter.h"

namespace qiv::test {

// Records every message, question and input box, and answers from queues that
// the test fills. A question or input box with nothing queued fails the test.
class ScriptedPrompter final : public Prompter {
 public:
  enum class Kind { Message, Choice, Question, Input, Beep, Wait };
  struct Entry {
    Kind kind;
    QString text;
    QString caption;
    Icon icon;
  };

  // Installs itself as the windows' prompter for its lifetime.
  ScriptedPrompter();
  ~ScriptedPrompter() override;

  void answerYes(int times = 1);
  void answerNo(int times = 1);
  void answerInput(std::optional<QString> text);
  void answerChoice(int index);
  // Cancels the next wait for a lock once it has been shown this many times
  // (-1, the default: waits go on until the lock is free).
  void cancelWaitAfter(int calls) { cancelWaitAfter_ = calls; }

  // Everything shown so far, in order.
  const QList<Entry>& entries() const { return log_; }
  // Texts of the entries (of one kind, when given).
  QStringList texts() const;
  QStringList texts(Kind kind) const;
  void clear() { log_.clear(); }
  int beeps() const;
  bool busy() const { return busyDepth_ > 0; }
  int busyCalls() const { return busyCalls_; }
  // True when every queued answer has been used.
  bool drained() const { return yesNo_.isEmpty() && inputs_.isEmpty() && choices_.isEmpty(); }

  void message(const QString& text, const QString& caption, Icon icon = Icon::None) override;
  int choose(const QString& text, const QString& caption, Icon icon,
             const QStringList& buttons) override;
  bool askYesNo(const QString& text, const QString& caption, Icon icon = Icon::None) override;
  std::optional<QString> input(const QString& prompt, const QString& caption,
                               const QString& initial = {}) override;
  void beep() override;
  void setBusy(bool busy) override;
  // Logged once per wait, as a Wait entry with its text.
  bool waiting(const QString& text, qint64 waitedMs) override;
  void waitOver() override { waitShown_ = false; }
  bool waitShown() const { return waitShown_; }

 private:
  int cancelWaitAfter_ = -1;
  int waitCalls_ = 0;
  bool waitShown_ = false;
  QList<Entry> log_;
  QQueue<bool> yesNo_;
  QQueue<std::optional<QString>> inputs_;
  QQueue<int> choices_;
  int busyDepth_ = 0;
  int busyCalls_ = 0;
};

}  // namespace qiv::test
