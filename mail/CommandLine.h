#pragma once

#include <QString>
#include <QStringList>

namespace qiv {

// Splits a command line into arguments the way the C runtime of the platform
// the sender command line comes from does, with no shell: blanks and tabs
// separate arguments; a double quote starts or ends a quoted part, in which
// blanks belong to the argument; "" inside a quoted part is one literal quote;
// 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal
// quote; other backslashes are literal. Nothing else is special, so
// "<temp.txt" is the argument <temp.txt.
QStringList splitCommandLine(const QString& commandLine);

}  // namespace qiv
