/*
 * Turns each prompt into a Qt dialog over the active window; messages, questions and input boxes
 * block until they are answered and return the answer as a plain value. setBusy() works on Qt's
 * stack of override cursors, so each setBusy(true) needs its setBusy(false). A wait spans several
 * calls instead: waiting() keeps one progress dialog alive and tells the caller whether to go on,
 * and waitOver() takes it down.
 */
#include "gui/ui/MessageBoxPrompter.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

namespace qiv::ui {

namespace {

QMessageBox::Icon boxIcon(Prompter::Icon icon) {
  switch (icon) {
    case Prompter::Icon::Exclamation:
    case Prompter::Icon::Warning:
      return QMessageBox::Warning;
    case Prompter::Icon::Question:
      return QMessageBox::Question;
    case Prompter::Icon::Information:
      return QMessageBox::Information;
    case Prompter::Icon::Critical:
      return QMessageBox::Critical;
    case Prompter::Icon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

// Null while no window of the program is active; the dialog then opens without a parent.
QWidget* parentWindow() { return QApplication::activeWindow(); }

}  // namespace

void MessageBoxPrompter::message(const QString& text, const QString& caption, Icon icon) {
  QMessageBox box(boxIcon(icon), caption, text, QMessageBox::Ok, parentWindow());
  box.exec();
}

int MessageBoxPrompter::choose(const QString& text, const QString& caption, Icon icon,
                               const QStringList& buttons) {
  // With no standard buttons, a button's place in added is its place in the caller's list. For an
  // empty list Qt supplies an OK button, which is not in added, so the result is 0.
  QMessageBox box(boxIcon(icon), caption, text, QMessageBox::NoButton, parentWindow());
  QList<QAbstractButton*> added;
  for (int i = 0; i < buttons.size(); ++i) {
    added.append(
        box.addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole));
  }
  if (!added.isEmpty()) {
    box.setDefaultButton(qobject_cast<QPushButton*>(added.first()));
    // Escape or closing the box counts as the first button and gives 0.
    box.setEscapeButton(added.first());
  }
  box.exec();
  const int index = int(added.indexOf(box.clickedButton()));
  return index < 0 ? 0 : index;
}

bool MessageBoxPrompter::askYesNo(const QString& text, const QString& caption, Icon icon) {
  QMessageBox box(boxIcon(icon), caption, text, QMessageBox::Yes | QMessageBox::No, parentWindow());
  // Closing the box counts as No, so only a click on Yes gives true.
  return box.exec() == QMessageBox::Yes;
}

std::optional<QString> MessageBoxPrompter::input(const QString& prompt, const QString& caption,
                                                 const QString& initial) {
  bool ok = false;
  const QString text =
      QInputDialog::getText(parentWindow(), caption, prompt, QLineEdit::Normal, initial, &ok);
  // ok tells a cancel from an empty text that was confirmed, which comes back as an empty string.
  if (!ok) return std::nullopt;
  return text;
}

void MessageBoxPrompter::beep() { QApplication::beep(); }

void MessageBoxPrompter::setBusy(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

bool MessageBoxPrompter::waiting(const QString& text, qint64) {
  if (!waitShown_) {
    waitShown_ = true;
    wait_ = new QProgressDialog(text, QStringLiteral("取消"), 0, 0, parentWindow());
    wait_->setObjectName(QStringLiteral("lockWait"));
    wait_->setWindowTitle(QStringLiteral("请稍候"));
    // Only the wait takes input meanwhile: the program is inside a database
    // call, and the other windows must not start another.
    wait_->setWindowModality(Qt::ApplicationModal);
    // Without this Qt holds the dialog back for a few seconds.
    wait_->setMinimumDuration(0);
    wait_->setAutoClose(false);
    wait_->setAutoReset(false);
    wait_->show();
    // The hourglass is not meant for the button that cancels.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
  } else if (wait_ && wait_->labelText() != text) {
    wait_->setLabelText(text);
  }
  // This is where a click on the cancel button gets in. The events may also destroy the dialog
  // along with its parent; wait_ is then null, which counts as a cancel.
  QApplication::processEvents();
  return wait_ && !wait_->wasCanceled();
}

void MessageBoxPrompter::waitOver() {
  // Without a wait there is no arrow cursor to take off, and restoring would remove one that
  // setBusy() had set. The flag is apart from wait_ so that the cursor is restored even when the
  // dialog has already gone.
  if (!waitShown_) return;
  waitShown_ = false;
  delete wait_;
  QApplication::restoreOverrideCursor();
}

}  // namespace qiv::ui
