#pragma once

#include <QString>

namespace qiv::paths {

// The per-user data folder (normally ~/.local/share/qiv/), created when missing.
QString dataDir();
// qiv.db in the data folder.
QString databasePath();
// default.ini in the data folder.
QString configFilePath();
// The settings file of an application, under the user's configuration folder.
QString settingsPath(const QString& application = QStringLiteral("qiv"));

}  // namespace qiv::paths
