/*
 * Asks for a save path with Qt's file dialog, run through runModal(), and keeps the default suffix
 * in step with the selected name filter.
 */
#include "gui/ui/SaveDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>

#include "gui/ui/Modal.h"

namespace qiv::ui {

namespace {

// "csv" of "表格 (*.csv)"; empty for a filter without one extension.
QString suffixOf(const QString& filter) {
  // Only a single plain extension at the end matches: "(*.csv)" gives "csv", while "(*.*)" and
  // "(*.jpg *.png)" give an empty suffix.
  static const QRegularExpression one(QStringLiteral("\\(\\*\\.(\\w+)\\)\\s*$"));
  const auto m = one.match(filter);
  return m.hasMatch() ? m.captured(1) : QString();
}

}  // namespace

std::optional<SaveDialog::Choice> FileSaveDialog::ask(QWidget* parent, const Request& request) {
  QFileDialog d(parent, request.caption, request.directory);
  d.setObjectName(QStringLiteral("SaveDialog"));
  d.setOption(QFileDialog::DontUseNativeDialog);
  d.setAcceptMode(QFileDialog::AcceptSave);
  d.setFileMode(QFileDialog::AnyFile);
  d.setNameFilters(request.filters);
  // The first filter is in force without a filterSelected signal, so its suffix is set here.
  if (!request.filters.isEmpty()) d.setDefaultSuffix(suffixOf(request.filters.first()));
  QObject::connect(&d, &QFileDialog::filterSelected, &d,
                   [&d](const QString& f) { d.setDefaultSuffix(suffixOf(f)); });
  d.selectFile(QDir(request.directory).filePath(request.fileName));
  if (runModal(d) != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
  Choice c;
  c.path = QDir::cleanPath(d.selectedFiles().first());
  // indexOf gives -1 when the filter is not in the request, as with an empty list; that becomes 0.
  c.filter = std::max<int>(0, int(request.filters.indexOf(d.selectedNameFilter())));
  return c;
}

}  // namespace qiv::ui
