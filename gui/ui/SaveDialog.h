#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace qiv::ui {

// Asks a person where to save a file. A window takes one handed in, so that
// a test can answer in the person's place.
class SaveDialog {
 public:
  struct Request {
    QString caption;
    QString directory;  // where the dialog starts
    QString fileName;   // the name it suggests
    // Name filters such as "表格 (*.csv)"; the first is selected at first.
    QStringList filters;
  };
  struct Choice {
    QString path;    // absolute
    int filter = 0;  // the filter selected, as a position in Request::filters
  };

  SaveDialog() = default;
  SaveDialog(const SaveDialog&) = delete;
  SaveDialog& operator=(const SaveDialog&) = delete;
  virtual ~SaveDialog() = default;

  // Nothing when the person cancels.
  virtual std::optional<Choice> ask(QWidget* parent, const Request& request) = 0;
};

// Qt's own file dialog, which looks and works the same with or without a
// desktop: asks before it replaces a file, and gives a name typed without
// an extension that of the selected filter.
class FileSaveDialog final : public SaveDialog {
 public:
  std::optional<Choice> ask(QWidget* parent, const Request& request) override;
};

}  // namespace qiv::ui
