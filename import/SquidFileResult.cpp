/*
 * Puts the counts of one file's import, or of one retry, into a single line of text. A file's line
 * is built from left to right: states with nothing to count return early, then come the totals,
 * and further details are added only where their count or flag is set.
 */
#include "import/SquidFileResult.h"

#include <QStringList>

namespace qiv {

QString SquidFileResult::summary() const {
  QString s = path + QStringLiteral(": ");
  if (!notYetRotated.isEmpty()) {
    return s +
           QStringLiteral("not there yet (%1 has not been rotated), skipped").arg(notYetRotated);
  }
  if (!importedAs.isEmpty()) {
    s += QStringLiteral(
             "the log imported before as %1 (the same first line), read on after line %2: ")
             .arg(importedAs)
             .arg(linesBefore);
  }
  if (!wrongFormat.isEmpty()) return s + wrongFormat;
  // An error part way through a file still lets the counts follow, since the lines before it were
  // read; with none read the text ends at the error.
  if (!error.isEmpty()) {
    s += QStringLiteral("could not be read: ") + error;
    if (linesRead == 0) return s;
    s += QStringLiteral("; before that: ");
  }
  s += QStringLiteral("%1 lines read, %2 rows added").arg(linesRead).arg(rowsAdded);
  if (denied) s += QStringLiteral(" (%1 denied, not charged)").arg(denied);
  s += QStringLiteral(", %1 skipped").arg(skipped());
  QStringList reasons;
  if (noServerAddress) reasons << QStringLiteral("%1 no server address").arg(noServerAddress);
  if (cacheHits) reasons << QStringLiteral("%1 cache hits").arg(cacheHits);
  if (parentSkipped) reasons << QStringLiteral("%1 through a parent proxy").arg(parentSkipped);
  if (notAddress) reasons << QStringLiteral("%1 server not an IP address").arg(notAddress);
  if (!reasons.isEmpty()) s += QStringLiteral(" (") + reasons.join(QStringLiteral(", ")) + ')';
  if (rejected) {
    QStringList why;
    // The reason goes in last, so that a percent sign followed by a digit in it is not taken for a
    // placeholder.
    for (const auto& [reason, n] : rejectedWhy) why << QStringLiteral("%1 %2").arg(n).arg(reason);
    s += QStringLiteral(", %1 rejected (%2)").arg(rejected).arg(why.join(QStringLiteral(", ")));
  }
  // Skipped parent lines are already among the reasons above, so this speaks only when none were
  // skipped.
  if (parent && !parentSkipped) s += QStringLiteral(", %1 through a parent proxy").arg(parent);
  if (partialLine) s += QStringLiteral("; unterminated last line left for the next run");
  if (shorter) s += QStringLiteral("; shorter than the part imported before, nothing read");
  return s;
}

QString RetryResult::summary() const {
  return QStringLiteral("rejected lines: %1 retried, %2 rows added, %3 skipped, %4 still rejected")
      .arg(retried)
      .arg(rowsAdded)
      .arg(skipped)
      .arg(stillRejected);
}

}  // namespace qiv
