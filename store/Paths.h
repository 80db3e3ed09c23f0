#pragma once

#include <QString>

namespace qiv::paths {

// The per-user data folder (normally ~/.local/share/qiv/), created when missing.
QString dataDir();
// qiv.db in the data folder.
QString databasePath();
// default.ini in the data folder.
QString configFilePath();
// The per-user state folder for the mail log and the message files
// ($XDG_STATE_HOME/qiv, normally ~/.local/state/qiv/), created private (0700)
// when missing.
QString stateDir();
// The settings file of an application, under the user's configuration folder.
QString settingsPath(const QString& application = QStringLiteral("qiv"));

// Points this process at another data folder or settings folder (qivctl
// --data-dir and --config-dir): the folder itself, not its parent. The
// settings of "qiv" are then DIR/settings.ini.
void setDataDir(const QString& dir);
void setConfigDir(const QString& dir);

}  // namespace qiv::paths
