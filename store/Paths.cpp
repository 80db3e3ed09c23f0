#include "store/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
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

QString& stateOverride() {
  static QString dir;
  return dir;
}

// The folder every data folder shared before each had its own.
QString sharedStateDir() {
  // Qt 6.4 has no state location of its own: the XDG rule by hand.
  QString base = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
  if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.local/state";
  return base + "/qiv";
}

// Copies the records of the shared folder into a state folder just made.
// They cannot be told apart by data folder, so each new state folder starts
// with all of them (a bill of an old period is asked about before it goes
// again, never sent unasked) and the shared folder keeps its own until the
// operator removes it. Only plain files of our own are read; message files
// are left to the dispatch that may still be reading them.
void takeOverSharedState(const QString& dir) {
  const QString from = sharedStateDir();
  if (QFileInfo(from).canonicalFilePath() == QFileInfo(dir).canonicalFilePath()) return;
  for (const char* name : {"sent-bills", "mail.log", "traffic.html"}) {
    const QString source = from + '/' + QLatin1String(name);
    const QString target = dir + '/' + QLatin1String(name);
    struct stat st {};
    if (::lstat(QFile::encodeName(source).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || QFileInfo::exists(target))
      continue;
    if (QFile::copy(source, target))
      QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
  }
}

}  // namespace

void setDataDir(const QString& dir) { dataOverride() = dir; }
void setConfigDir(const QString& dir) { configOverride() = dir; }
void setStateDir(const QString& dir) { stateOverride() = dir; }

QString dataDir() {
  QString dir =
      !dataOverride().isEmpty()
          ? dataOverride()
          : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/qiv";
  QDir().mkpath(dir);
  return dir;
}

QString stateDir() {
  QString dir = stateOverride().isEmpty() ? dataDir() + "/state" : stateOverride();
  if (!QFileInfo::exists(dir)) {
    QDir().mkpath(QFileInfo(dir).absolutePath());
    // Only the process that made the folder moves the old records in.
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) == 0) takeOverSharedState(dir);
  }
  return dir;
}

QString mailLogPath() { return stateDir() + "/mail.log"; }

QString sentBillsPath() { return stateDir() + "/sent-bills"; }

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
