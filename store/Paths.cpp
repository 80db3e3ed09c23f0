#include "store/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qiv::paths {

namespace {

QString& dataOverride() {
  static QString dir;
  return dir;
}

QString& configOverride() {
  static QString dir;
  return dir;
}

}  // namespace

void setDataDir(const QString& dir) { dataOverride() = dir; }
void setConfigDir(const QString& dir) { configOverride() = dir; }

QString dataDir() {
  QString dir =
      !dataOverride().isEmpty()
          ? dataOverride()
          : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/qiv";
  QDir().mkpath(dir);
  return dir;
}

QString stateDir() {
  // Qt 6.4 has no state location of its own: the XDG rule by hand.
  QString base = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
  if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.local/state";
  QString dir = base + "/qiv";
  if (!QFileInfo::exists(dir)) {
    QDir().mkpath(base);
    QDir().mkdir(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  return dir;
}

QString databasePath() { return dataDir() + "/qiv.db"; }

QString configFilePath() { return dataDir() + "/default.ini"; }

QString settingsPath(const QString& application) {
  // Application names are ours, never the operator's, but keep them to one path segment.
  QString app = application;
  app.replace('/', '_');
  QString dir;
  if (configOverride().isEmpty()) {
    dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/" + app;
  } else {
    dir = app == QLatin1String("qiv") ? configOverride() : configOverride() + "/" + app;
  }
  QDir().mkpath(dir);
  return dir + "/settings.ini";
}

}  // namespace qiv::paths
