#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

#include "accounts/Balances.h"

namespace qiv::accounts {

// A statement of account as CSV (UTF-8 with a byte order mark, so that a
// spreadsheet reads the Chinese headers): 日期, 摘要, 金额, 余额.
QByteArray statementCsv(const std::vector<StatementLine>& lines);

// The same as one self-contained HTML page that loads nothing, every value
// escaped.
QByteArray statementHtml(const QString& member, const std::vector<StatementLine>& lines,
                         const QString& title = {});

// Writes bytes to path through a temporary file renamed over it. Throws
// AccountsError naming the file.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

}  // namespace qiv::accounts
