#pragma once

#include <QDialog>
#include <functional>

namespace qiv::ui {

// Shows a window modally and returns when it has closed, with the dialog's
// result. Every window opens its modal children through here, so that a test
// can take the place of the event loop and drive the child itself.
int runModal(QDialog& dialog);

// nullptr restores the real exec().
using ModalHook = std::function<int(QDialog&)>;
void setModalHook(ModalHook hook);

}  // namespace qiv::ui
