#include "import/LogRescan.h"

#include <algorithm>

#include "import/ImportState.h"
#include "import/LogIdentity.h"
#include "import/LogReader.h"
#include "import/SquidConverter.h"

namespace qiv {

bool LogRescan::forget(const QString& path, QString* why) {
  LogReader in;
  if (!in.open(path)) {
    *why = in.error();
    return false;
  }
  LogIdentity log;
  if (!log.read(in)) return true;  // nothing to know the log by: nothing was imported of it
  const QString key = log.key();
  const ImportState::Mark mark = ImportState::find(db_, key);
  if (mark.lines == 0 && mark.offset == 0) return true;
  if (!olderRowsApart(path, unrecorded(key, mark.lines), why)) return false;
  if (!recordedRowsIntact(key, why)) return false;
  deleteRecorded(key);
  return true;
}

LogRescan::Stretches LogRescan::unrecorded(const QString& key, qint64 lines) {
  Stretches gaps;
  Statement st = db_.prepare(QStringLiteral(
      "SELECT FirstLine, LastLine FROM importrows WHERE LogKey = ?1 ORDER BY FirstLine"));
  st.bindText(1, key);
  qint64 covered = 0;
  while (st.step()) {
    if (st.int64(0) > covered + 1) gaps.push_back({covered + 1, st.int64(0) - 1});
    covered = std::max(covered, st.int64(1));
  }
  if (covered < lines) gaps.push_back({covered + 1, lines});
  return gaps;
}

// Lines that no recorded batch covers were imported before rows were
// recorded per batch. They can be read again only when no such older row
// lies in their days: then none of them became a row.
bool LogRescan::olderRowsApart(const QString& path, const Stretches& gaps, QString* why) {
  if (gaps.empty()) return true;
  QString first, last;
  qint64 lineNo = 0;
  size_t g = 0;
  LogReader again;
  again.open(path);
  std::string_view l;
  ProxyRow row;
  while (g < gaps.size() && again.next(&l)) {
    ++lineNo;
    while (g < gaps.size() && lineNo > gaps[g].second) ++g;
    if (g == gaps.size() || lineNo < gaps[g].first) continue;
    const char* w = nullptr;
    if (converter_.convert(l, &row, &w) != SquidConverter::Outcome::Row) continue;
    const QString day = QString::fromLatin1(row.logdate, 10);
    if (first.isEmpty() || day < first) first = day;
    if (last.isEmpty() || day > last) last = day;
  }
  if (first.isEmpty()) return true;
  Statement older =
      db_.prepare(QStringLiteral("SELECT count(*) FROM proxy WHERE Denied IS NULL"
                                 " AND logdate BETWEEN date(?1, '-1 day') AND date(?2, '+1 day')"));
  older.bindText(1, first).bindText(2, last);
  older.step();
  if (older.int64(0) == 0) return true;
  *why = QStringLiteral(
             "lines of it were imported by an older qiv, which did not record their rows, "
             "and %1 such rows lie between %2 and %3: reading it again could add them "
             "twice. Nothing was changed")
             .arg(older.int64(0))
             .arg(first, last);
  return false;
}

// The recorded stretches must still hold just the rows they were given:
// VACUUM may renumber the rows, and rows may have been deleted since.
bool LogRescan::recordedRowsIntact(const QString& key, QString* why) {
  Statement st = db_.prepare(QStringLiteral(
      "SELECT r.FirstLine, r.LastLine, r.Rows, r.Elapsed,"
      " (SELECT count(*) FROM proxy WHERE rowid BETWEEN r.FirstRowid AND r.LastRowid"
      "  AND Denied IS NOT NULL),"
      " (SELECT total(Processingtime) FROM proxy WHERE rowid BETWEEN r.FirstRowid AND"
      "  r.LastRowid AND Denied IS NOT NULL)"
      " FROM importrows r WHERE r.LogKey = ?1 AND r.FirstRowid IS NOT NULL"
      " AND r.Rows IS NOT NULL"));
  st.bindText(1, key);
  while (st.step()) {
    if (st.int64(4) != st.int64(2) || qint64(st.real(5)) != st.int64(3)) {
      *why = QStringLiteral(
                 "the rows that lines %1 to %2 gave have changed since (deleted, edited or "
                 "renumbered by VACUUM): they could not be told from other rows. Nothing was "
                 "changed")
                 .arg(st.int64(0))
                 .arg(st.int64(1));
      return false;
    }
  }
  return true;
}

// The recorded rows go batch by batch, each in a transaction of its own
// with its record; the position goes last, so that a run killed meanwhile
// is taken up by the next --rescan.
void LogRescan::deleteRecorded(const QString& key) {
  while (true) {
    Transaction tx(db_);
    Statement st = db_.prepare(
        QStringLiteral("SELECT rowid, FirstRowid, LastRowid FROM importrows WHERE LogKey = ?1"
                       " AND FirstRowid IS NOT NULL LIMIT 1"));
    st.bindText(1, key);
    if (!st.step()) break;
    const qint64 id = st.int64(0), from = st.int64(1), to = st.int64(2);
    st.reset();
    Statement del = db_.prepare(
        QStringLiteral("DELETE FROM proxy WHERE rowid BETWEEN ?1 AND ?2 AND Denied IS NOT NULL"));
    del.bindInt64(1, from).bindInt64(2, to);
    del.run();
    Statement done = db_.prepare(QStringLiteral("DELETE FROM importrows WHERE rowid = ?1"));
    done.bindInt64(1, id);
    done.run();
    tx.commit();
  }
  Transaction tx(db_);
  for (const char* sql :
       {"DELETE FROM rejected WHERE LogKey = ?1", "DELETE FROM importrows WHERE LogKey = ?1",
        "DELETE FROM importstate WHERE FirstLineHash = ?1"}) {
    Statement st = db_.prepare(QString::fromLatin1(sql));
    st.bindText(1, key);
    st.run();
  }
  tx.commit();
}

}  // namespace qiv
