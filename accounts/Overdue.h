#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

namespace qiv {
class Database;
}

namespace qiv::accounts {

// A member's standing against its credit limit.
struct Standing {
  QString name;
  qint64 balance = 0;
  qint64 month = 0;  // the open period's charges so far
  qint64 limit = 0;
  // What the member may still spend: balance − month + limit; below zero
  // the member is over the limit.
  qint64 available() const { return balance - month + limit; }
  bool over() const { return available() < 0; }
};

// Every member's standing, from the balances and the month so far as last
// brought up to date (updateMonthSoFar).
std::vector<Standing> standings(Database& db);

struct OverdueWrite {
  QStringList names;  // over the limit, sorted
  QStringList added;
  QStringList removed;
  bool changed = false;     // the file's content changed, or its command is owed
  bool commandRun = false;  // the command ran and succeeded
};

// Writes the names of the members over their limit to path, one a line, in
// the form Squid reads a proxy_auth ACL file from, atomically; records who
// came onto the list and who left it (with the time and what they may still
// spend); and, when the content changed (or the command failed last time),
// runs command (split as a shell would, but run without one). Throws
// AccountsError when the file cannot be written, a name cannot be a line of
// it (the others are written first), or the command fails.
OverdueWrite writeOverdue(Database& db, const QString& path, const QString& command,
                          const QDateTime& now = QDateTime::currentDateTime());

}  // namespace qiv::accounts
