#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace qiv {

// Appends "TIME<TAB>RECIPIENTS<TAB>RESULT<TAB>SERVER REPLY" to the log file,
// in one write so that the lines of runs that end at the same moment do not
// mix. The file is made private (0600) and a symbolic link is never
// followed. False when the file cannot be written.
bool appendRunLog(const QString& path, const QDateTime& when, const QStringList& recipients,
                  const QString& result, const QString& reply = {});

}  // namespace qiv
