/*
 * Keeps one hook for the whole program; while it is empty, dialogs run their own exec().
 */
#include "gui/ui/Modal.h"

namespace qiv::ui {

namespace {
ModalHook& hook() {
  static ModalHook h;
  return h;
}
}  // namespace

int runModal(QDialog& dialog) {
  if (hook()) return hook()(dialog);
  return dialog.exec();
}

void setModalHook(ModalHook h) { hook() = std::move(h); }

}  // namespace qiv::ui
