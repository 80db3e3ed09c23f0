#pragma once

#include <QString>
#include <optional>

#include "store/Prompter.h"
#include "store/Recordset.h"
#include "store/Settings.h"

namespace qiv {

// Gives every key line of the configuration file its meaning: a setting of
// the section "system" (collected in the run's settings changes), or rows of
// groups, emails, timezone and IPZone added through the run's open table
// record sets. Each row is stored before
// ProcessKey returns, except the catch-all expensive range, which "receive"
// begins and "send" completes.
class KeyHandler {
 public:
  KeyHandler(Prompter& prompter, Recordset& groups, Recordset& emails, Recordset& timezone,
             Recordset& ipzone, SettingsChanges& settings);

  // The line number that messages name.
  void setLine(int line) { line_ = line; }

  // Throws ConfigStop for a value that does not convert, DbError for a
  // database that fails.
  void ProcessKey(const QString& section, const QString& key, const QString& value);

  // Key lines handed in that loaded nothing: an unrecognised section, a key
  // the section ignores, too few fields, a "send" without "receive", and a
  // "receive" that another replaced or that is still pending.
  int skipped() const { return skipped_ + (pendingReceive_ ? 1 : 0); }

 private:
  void zoneKey(int zoneClass, const QString& key, const QString& value);
  void timezoneRow(int zoneClass, const QString& value);
  void ipRow(int zoneClass, const QString& value, bool range);
  void groupRows(const QString& group, const QString& value);
  void emailRow(const QString& name, const QString& address);
  // False (after the message) when the value has fewer fields than needed.
  bool hasFields(const QString& value, int needed);
  QString field(const QString& value, int index);
  qint16 number(const QString& text);
  QString clock(const QString& text);
  void lineMessage(const QString& rest);

  Prompter& prompter_;
  Recordset& groups_;
  Recordset& emails_;
  Recordset& timezone_;
  Recordset& ipzone_;
  SettingsChanges& settings_;
  int line_ = 0;
  // The receive fee of a catch-all row that no "send" has completed yet.
  std::optional<qint16> pendingReceive_;
  int skipped_ = 0;
};

}  // namespace qiv
