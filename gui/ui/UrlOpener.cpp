/*
 * Hands the page to QDesktopServices and passes its answer back.
 */
#include "gui/ui/UrlOpener.h"

#include <QDesktopServices>
#include <QUrl>

namespace qiv::ui {

bool DesktopUrlOpener::open(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace qiv::ui
