/*
 * Reads and writes the windows' layout in one INI file, with a new QSettings object for each call,
 * so nothing is cached here. A window's name is the group of its keys: the size, the maximized
 * flag and the choices lie directly in it, the column widths one level down.
 */
#include "gui/ui/WindowState.h"

#include <QSettings>

#include "store/Paths.h"

namespace qiv::ui {

namespace {

// The widths have a group of their own so that childKeys() lists column names and nothing else.
QString columnsGroup(const QString& window) { return window + QStringLiteral("/columns"); }

}  // namespace

QString WindowState::filePath() { return paths::stateDir() + QStringLiteral("/window-state.ini"); }

std::optional<WindowState::Size> WindowState::size(const QString& window) {
  QSettings s(filePath(), QSettings::IniFormat);
  const QSize size = s.value(window + QStringLiteral("/size")).toSize();
  // A missing entry reads as an invalid size and ends here too.
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return std::nullopt;
  return Size{size, s.value(window + QStringLiteral("/maximized")).toBool()};
}

void WindowState::setSize(const QString& window, const Size& size) {
  QSettings s(filePath(), QSettings::IniFormat);
  s.setValue(window + QStringLiteral("/size"), size.size);
  s.setValue(window + QStringLiteral("/maximized"), size.maximized);
}

QHash<QString, int> WindowState::columnWidths(const QString& window) {
  QSettings s(filePath(), QSettings::IniFormat);
  s.beginGroup(columnsGroup(window));
  QHash<QString, int> out;
  for (const QString& key : s.childKeys()) {
    bool ok = false;
    // The file holds text, so an entry that is not a number clears ok and is left out.
    const int w = s.value(key).toInt(&ok);
    // A width no one could have dragged is not taken.
    if (ok && w > 0 && w <= 10000) out.insert(key.toLower(), w);
  }
  return out;
}

void WindowState::setColumnWidths(const QString& window, const QHash<QString, int>& widths) {
  QSettings s(filePath(), QSettings::IniFormat);
  s.beginGroup(columnsGroup(window));
  // Columns not in widths keep the width stored earlier.
  for (auto it = widths.cbegin(); it != widths.cend(); ++it) s.setValue(it.key(), it.value());
}

bool WindowState::choice(const QString& window, const QString& key, bool otherwise) {
  QSettings s(filePath(), QSettings::IniFormat);
  // The key shares the window's group with "size" and "maximized", so a choice must not take those
  // names.
  return s.value(window + u'/' + key, otherwise).toBool();
}

void WindowState::setChoice(const QString& window, const QString& key, bool value) {
  QSettings s(filePath(), QSettings::IniFormat);
  s.setValue(window + u'/' + key, value);
}

}  // namespace qiv::ui
