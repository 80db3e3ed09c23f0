#pragma once

#include <QString>

namespace qiv {

class PgConnection;

// Deletes the rows of the shared log dated before a day. Months wholly before
// it go as whole partitions (DROP TABLE, which frees their space at once);
// the rows before the day in the month that holds it are deleted in short
// transactions, so that importers and billing wait a moment at most.
class PgPurge {
 public:
  struct Result {
    qint64 rows = 0;  // rows deleted, those of the dropped months included
    int monthsDropped = 0;
  };

  explicit PgPurge(PgConnection& c) : c_(c) {}

  // The rows dated before `day` (YYYY-MM-DD).
  qint64 countBefore(const QString& day);

  // Only the owner of qiv.proxy (the role that ran the set-up) may drop its
  // months: false, with nothing changed, for any other.
  bool mayPurge();

  // Throws LogStoreError when the store fails; what was committed before
  // stays deleted.
  Result purgeBefore(const QString& day);

 private:
  PgConnection& c_;
};

}  // namespace qiv
