#pragma once

#include <QString>

#include "store/Prompter.h"

namespace qiv {

// Where an initialisation reads and writes; empty paths mean the data
// folder's qiv.db and default.ini.
struct InitLocations {
  QString databasePath;
  QString configPath;
};

enum class InitOutcome {
  Completed,        // through the whole file (messages about single lines included)
  Stopped,          // the file could not be read, or a value ended the run
  DatabaseTrouble,  // the database could not be used (DbError::isDatabaseTrouble)
};

// What a completed initialisation loaded, and the lines that loaded nothing.
struct InitCounts {
  int groups = 0;     // user groups (distinct names)
  int members = 0;    // rows of groups: a user in a group
  int addresses = 0;  // rows of emails
  int ranges = 0;     // address ranges, rows of IPZone
  int zones = 0;      // time zones, rows of timezone
  // Lines of the file that loaded nothing: those told in a message, the keys
  // a section ignores, a "receive" that no "send" completed.
  int skipped = 0;
};

// The one message that closes a completed initialisation, e.g.
// "初始化完成：用户组 2 个（用户 5 人），邮件地址 3 个，地址分段 4 个，时间分段 3 个；跳过 1 行。"
QString initSummary(const InitCounts& counts);
// The same, followed by the file it read: "...；跳过 1 行。\n配置文件：PATH".
QString initSummary(const InitCounts& counts, const QString& configPath);

// Rebuilds the configuration from the configuration file: empties groups,
// emails, timezone and IPZone, removes the settings sections "startup", "end"
// and "system" that hold their marker keys (keeping the operator's own keys of
// "system", ownSystemKeys()), then hands every key line to
// ProcessKey. The whole run is one transaction over the four tables and the
// three settings sections: a run that does not complete changes nothing, and
// its last message says so. Every message goes through the prompter, in file
// order, once the database is released.
// counts, when given, is filled by a completed run.
InitOutcome initialise(Prompter& prompter, const InitLocations& where = {},
                       InitCounts* counts = nullptr);

// True when the run completed.
bool init(Prompter& prompter, const InitLocations& where = {});

}  // namespace qiv
