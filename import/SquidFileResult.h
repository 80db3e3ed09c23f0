#pragma once

#include <QString>
#include <map>

namespace qiv {

// What one file gave in one run.
struct SquidFileResult {
  QString path;
  qint64 linesRead = 0;
  qint64 rowsAdded = 0;
  qint64 denied = 0;  // of the rows added: imported for the reports, never charged
  qint64 rejected = 0;
  std::map<QString, qint64> rejectedWhy;  // reason -> lines
  qint64 noServerAddress = 0;
  qint64 cacheHits = 0;      // skipped cache hits
  qint64 parent = 0;         // lines through a parent proxy, kept or not
  qint64 parentSkipped = 0;  // of those, skipped (--parent-as skip)
  qint64 notAddress = 0;     // the server is named by something that is not an address
  QString parentExample;     // the hierarchy field of the first such line
  bool partialLine = false;  // an unterminated last line waits for the next run
  bool shorter = false;      // shorter than the part already imported: nothing read
  QString error;             // the file could not be read (or not to the end)
  QString wrongFormat;       // the file is in a format that cannot be billed
  // A rotated name that is not there while its current log is (no rotation
  // yet): skipped, with this current log named.
  QString notYetRotated;
  // The path the same log (known by its first line) was imported under
  // before, when it is another one, and the lines read of it then.
  QString importedAs;
  qint64 linesBefore = 0;

  qint64 skipped() const { return noServerAddress + cacheHits + parentSkipped + notAddress; }
  // False when the file could not be read (or not to its end) or cannot be
  // billed; rejected lines, being kept, do not make it fail.
  bool readWhole() const { return error.isEmpty() && wrongFormat.isEmpty(); }
  QString summary() const;
};

// What a retry of the kept rejected lines gave.
struct RetryResult {
  qint64 retried = 0;
  qint64 rowsAdded = 0;
  qint64 skipped = 0;  // parsed now, and skipped as the options say
  qint64 stillRejected = 0;
  QString summary() const;
};

}  // namespace qiv
