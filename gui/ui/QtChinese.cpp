/*
 * Loads Qt's Chinese texts and keeps the translator in force in a static that owns it. Installing
 * again replaces the earlier translator, and removal takes it out of the application before it is
 * freed.
 */
#include "gui/ui/QtChinese.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace qiv::ui {

namespace {

const QString kBaseName = QStringLiteral("qtbase_zh_CN");

std::unique_ptr<QTranslator>& installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

QString folderOrQt(const QString& folder) {
  return folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
}

}  // namespace

QString qtChineseFile(const QString& folder) {
  return folderOrQt(folder) + QLatin1Char('/') + kBaseName + QStringLiteral(".qm");
}

bool installQtChinese(const QString& folder) {
  auto translator = std::make_unique<QTranslator>();
  // Loading comes before the removal, so a failed load leaves an earlier translator in force.
  if (!translator->load(kBaseName, folderOrQt(folder))) return false;
  removeQtChinese();
  if (!QCoreApplication::installTranslator(translator.get())) return false;
  installed() = std::move(translator);
  return true;
}

void removeQtChinese() {
  if (!installed()) return;
  QCoreApplication::removeTranslator(installed().get());
  installed().reset();
}

}  // namespace qiv::ui
