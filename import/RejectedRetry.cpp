/*
 * Reads the kept rejected lines again, up to 2000 at a time, and converts each one anew. A line
 * that now gives a row is added to the log table and dropped from the kept ones, one that the
 * options skip is only dropped, and one still malformed stays with its newest reason. Each chunk
 * is its own transaction, so an error undoes that chunk while the earlier ones stand.
 */
#include "import/RejectedRetry.h"

#include <QByteArray>
#include <algorithm>
#include <vector>

#include "import/ImportState.h"
#include "import/ProxyInserter.h"
#include "import/SquidConverter.h"

namespace qiv {

RetryResult RejectedRetry::run() {
  using Outcome = SquidConverter::Outcome;
  RetryResult result;
  qint64 after = 0;
  constexpr int kChunk = 2000;
  while (true) {
    struct Kept {
      qint64 id;
      QString key;
      qint64 line;
      QByteArray text;
    };
    std::vector<Kept> kept;
    {
      Statement st = db_.prepare(QStringLiteral(
          "SELECT ID, LogKey, Line, Text FROM rejected WHERE ID > ?1 ORDER BY ID LIMIT ?2"));
      st.bindInt64(1, after).bindInt64(2, kChunk);
      while (st.step()) {
        kept.push_back({st.int64(0), st.text(1), st.int64(2), st.value(3).toByteArray()});
      }
    }
    if (kept.empty()) break;
    // Taken before the sort, while the last element still has the highest ID. Lines that stay
    // rejected lie at or below it, so the next query passes them by and the loop ends.
    after = kept.back().id;
    // A log's rows get consecutive rowids, recorded as one stretch.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Kept& a, const Kept& b) { return a.key < b.key; });
    Transaction tx(db_);
    // Follows the rowids the inserter gives: if it starts at 501 and a log gains three rows, they
    // are 501 to 503 and it ends at 504.
    qint64 next = inserter_.beginRows();
    Statement drop = db_.prepare(QStringLiteral("DELETE FROM rejected WHERE ID = ?1"));
    Statement reason = db_.prepare(QStringLiteral("UPDATE rejected SET Reason = ?2 WHERE ID = ?1"));
    size_t i = 0;
    while (i < kept.size()) {
      const QString key = kept[i].key;
      const qint64 groupFirst = next;
      qint64 firstLine = kept[i].line, lastLine = kept[i].line;
      qint64 elapsed = 0;
      for (; i < kept.size() && kept[i].key == key; ++i) {
        const Kept& k = kept[i];
        ++result.retried;
        ProxyRow row;
        const char* why = nullptr;
        const Outcome o = converter_.convert(
            std::string_view(k.text.constData(), size_t(k.text.size())), &row, &why);
        if (o == Outcome::Malformed) {
          ++result.stillRejected;
          reason.bindInt64(1, k.id).bindText(2, QString::fromUtf8(why));
          reason.run();
          reason.reset();
          continue;
        }
        if (o == Outcome::Row) {
          // The row's texts may point into the converter's buffers: it goes
          // to the database before the next line is converted.
          inserter_.insert(row);
          inserter_.flush();
          ++next;
          elapsed += row.processingTime;
          ++result.rowsAdded;
          firstLine = std::min(firstLine, k.line);
          lastLine = std::max(lastLine, k.line);
        } else {
          ++result.skipped;
        }
        drop.bindInt64(1, k.id);
        drop.run();
        drop.reset();
      }
      // A log that gained no row has no stretch of rowids to record.
      if (next > groupFirst) {
        ImportState::recordRows(db_, key, firstLine, lastLine, groupFirst, next - 1, elapsed);
      }
    }
    tx.commit();
  }
  return result;
}

}  // namespace qiv
