#pragma once

#include <QHash>
#include <QSize>
#include <QString>
#include <optional>

namespace qiv::ui {

// What the windows remember between runs of the program: column widths and
// window sizes, in window-state.ini in the state folder. It is the program's
// own file, apart from the settings: losing it loses nothing but the
// layout, and a file that cannot be read or written is passed over quietly.
class WindowState {
 public:
  static QString filePath();

  struct Size {
    QSize size;
    bool maximized = false;
  };
  static std::optional<Size> size(const QString& window);
  static void setSize(const QString& window, const Size& size);

  // Widths by column name (lower case).
  static QHash<QString, int> columnWidths(const QString& window);
  static void setColumnWidths(const QString& window, const QHash<QString, int>& widths);

  // A yes/no choice of a window.
  static bool choice(const QString& window, const QString& key, bool otherwise);
  static void setChoice(const QString& window, const QString& key, bool value);
};

}  // namespace qiv::ui
