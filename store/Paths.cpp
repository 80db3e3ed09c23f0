#include "store/Paths.h"

#include <QDir>
#include <QStandardPaths>

namespace qiv::paths {

QString dataDir() {
  const QString dir =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/qiv";
  QDir().mkpath(dir);
  return dir;
}

QString databasePath() { return dataDir() + "/qiv.db"; }

QString configFilePath() { return dataDir() + "/default.ini"; }

QString settingsPath(const QString& application) {
  // Application names are ours, never the operator's, but keep them to one path segment.
  QString app = application;
  app.replace('/', '_');
  const QString dir =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/" + app;
  QDir().mkpath(dir);
  return dir + "/settings.ini";
}

}  // namespace qiv::paths
