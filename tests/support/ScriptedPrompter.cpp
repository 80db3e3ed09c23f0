/*
 * Stands in for the person at the screen: the program's prompts arrive here, are logged, and are
 * answered from queues filled beforehand. The constructor installs the object as the global
 * prompter and the destructor clears it, so a test must create it before the code that prompts and
 * queue answers in the order they will be asked for.
 */
#include "tests/support/ScriptedPrompter.h"

#include <QTest>

namespace qiv::test {

ScriptedPrompter::ScriptedPrompter() { setPrompter(this); }

ScriptedPrompter::~ScriptedPrompter() { setPrompter(nullptr); }

void ScriptedPrompter::answerYes(int times) {
  for (int i = 0; i < times; ++i) yesNo_.enqueue(true);
}

void ScriptedPrompter::answerNo(int times) {
  for (int i = 0; i < times; ++i) yesNo_.enqueue(false);
}

void ScriptedPrompter::answerInput(std::optional<QString> text) {
  inputs_.enqueue(std::move(text));
}

void ScriptedPrompter::answerChoice(int index) { choices_.enqueue(index); }

QStringList ScriptedPrompter::texts() const {
  QStringList out;
  for (const Entry& e : log_) out.append(e.text);
  return out;
}

QStringList ScriptedPrompter::texts(Kind kind) const {
  QStringList out;
  for (const Entry& e : log_) {
    if (e.kind == kind) out.append(e.text);
  }
  return out;
}

int ScriptedPrompter::beeps() const { return int(texts(Kind::Beep).size()); }

void ScriptedPrompter::message(const QString& text, const QString& caption, Icon icon) {
  log_.append({Kind::Message, text, caption, icon});
}

int ScriptedPrompter::choose(const QString& text, const QString& caption, Icon icon,
                             const QStringList&) {
  log_.append({Kind::Choice, text, caption, icon});
  // Unlike the other queues, an empty one is no failure here: the answer is index 0.
  return choices_.isEmpty() ? 0 : choices_.dequeue();
}

bool ScriptedPrompter::askYesNo(const QString& text, const QString& caption, Icon icon) {
  log_.append({Kind::Question, text, caption, icon});
  if (yesNo_.isEmpty()) {
    // qFail records the failure but does not leave this function, so a value must still be
    // returned to the caller.
    QTest::qFail(qPrintable("unexpected question: " + text), __FILE__, __LINE__);
    return false;
  }
  return yesNo_.dequeue();
}

std::optional<QString> ScriptedPrompter::input(const QString& prompt, const QString& caption,
                                               const QString&) {
  log_.append({Kind::Input, prompt, caption, Icon::None});
  if (inputs_.isEmpty()) {
    QTest::qFail(qPrintable("unexpected input box: " + prompt), __FILE__, __LINE__);
    return std::nullopt;
  }
  return inputs_.dequeue();
}

void ScriptedPrompter::beep() { log_.append({Kind::Beep, QString(), QString(), Icon::None}); }

void ScriptedPrompter::setBusy(bool busy) {
  ++busyCalls_;
  // Counts depth, so nested busy calls stay busy until the last one is released.
  busyDepth_ += busy ? 1 : -1;
}

bool ScriptedPrompter::waiting(const QString& text, qint64) {
  if (!waitShown_) {
    log_.append({Kind::Wait, text, QStringLiteral("请稍候"), Icon::None});
    waitShown_ = true;
    waitCalls_ = 0;
  }
  // With a limit of 2 the first two calls return true and the third cancels. Resetting to -1 lets
  // later waits run on.
  if (cancelWaitAfter_ >= 0 && ++waitCalls_ > cancelWaitAfter_) {
    cancelWaitAfter_ = -1;
    return false;
  }
  return true;
}

}  // namespace qiv::test
