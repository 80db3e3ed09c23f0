#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace qiv {

// Appends "TIME<TAB>RECIPIENTS<TAB>RESULT" to the log file, in one write so
// that the lines of runs that end at the same moment do not mix. False when
// the file cannot be written.
bool appendRunLog(const QString& path, const QDateTime& when, const QStringList& recipients,
                  const QString& result);

}  // namespace qiv
