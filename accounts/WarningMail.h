#pragma once

#include <QDate>

namespace qiv {
class Database;
}

namespace qiv::accounts {

struct WarningResult {
  int sent = 0;
  int failed = 0;
  int skipped = 0;  // no mail address; tried again next time
};

// The share of the limit (per cent, the setting accounts/WarnShare, 80 by
// default) past which a member is warned.
int warnShare();

// True when a member has used more than share per cent of its credit:
// limit − available > share × limit (for a prepaid member: once below zero).
bool pastWarning(qint64 available, qint64 limit, int share);

// Mails every member past the warning share, from the balances and the
// month so far as last updated, once per open period, through the bills'
// own dispatch (their mail settings and sender). A warning that could not be
// sent is tried again next time. Throws what the dispatch throws when the
// mail settings do not serve.
WarningResult sendWarnings(Database& db, const QDate& today = QDate::currentDate());

}  // namespace qiv::accounts
