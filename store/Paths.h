#pragma once

#include <QString>

namespace qiv::paths {

// The per-user data folder (normally ~/.local/share/qiv/), created when missing.
QString dataDir();
// qiv.db in the data folder.
QString databasePath();
// default.ini in the data folder.
QString configFilePath();
// The state folder of the data folder: the record of sent bills, the mail
// log, the message files and the traffic page (DATA/state, or the folder
// setStateDir names), created private (0700) when missing. A new one starts
// with a copy of what an earlier version kept in the one folder shared by
// every data folder ($XDG_STATE_HOME/qiv).
QString stateDir();
// The mail log and the record of sent bills in the state folder.
QString mailLogPath();
QString sentBillsPath();
// The settings file of an application, under the user's configuration folder.
QString settingsPath(const QString& application = QStringLiteral("qiv"));

// Points this process at another data folder or settings folder (qivctl
// --data-dir and --config-dir): the folder itself, not its parent. The
// settings of "qiv" are then DIR/settings.ini.
void setDataDir(const QString& dir);
void setConfigDir(const QString& dir);
// Points this process at another state folder (--state-dir).
void setStateDir(const QString& dir);

}  // namespace qiv::paths
