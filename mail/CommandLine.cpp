/*
 * Walks the text once with a single index; each turn of the outer loop skips blanks and then
 * builds one argument up to the next blank outside quotes.
 */
#include "mail/CommandLine.h"

namespace qiv {

QStringList splitCommandLine(const QString& commandLine) {
  QStringList args;
  const qsizetype n = commandLine.size();
  qsizetype i = 0;
  const auto blank = [](QChar c) { return c == ' ' || c == '\t'; };
  for (;;) {
    while (i < n && blank(commandLine[i])) ++i;
    if (i >= n) return args;
    QString arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(commandLine[i]))) {
      const QChar c = commandLine[i];
      if (c == '\\') {
        // What a run of backslashes means depends on the character after it: three before a quote
        // give one backslash and a literal quote, three before a letter stay three.
        qsizetype slashes = 0;
        while (i < n && commandLine[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && commandLine[i] == '"') {
          arg += QString(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
          // An even run leaves the quote to toggle the quoted part below.
        } else {
          arg += QString(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    // Appended even when empty, so a bare "" counts as an argument.
    args.append(arg);
  }
}

}  // namespace qiv
