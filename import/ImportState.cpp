/*
 * Keeps import progress in `importstate`, one row per log key, and adds one `importrows` record
 * for each stretch of lines. The methods hold no state and open no transaction: each prepares its
 * statement on the caller's Database, so the caller's transaction decides what commits together. A
 * reader looks the mark up first, goes on from its offset, and saves the new mark with the rows.
 */
#include "import/ImportState.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QVariant>

namespace qiv {

ImportState::Mark ImportState::find(Database& db, const QString& key) {
  Statement st = db.prepare(
      QStringLiteral("SELECT Offset, Lines, Path FROM importstate WHERE FirstLineHash = ?1"));
  st.bindText(1, key);
  Mark m;
  if (st.step()) {
    m.offset = st.int64(0);
    m.lines = st.int64(1);
    m.path = st.text(2);
  }
  // An unknown key gives a mark with offset 0 and 0 lines, which callers take as a log never
  // imported.
  return m;
}

void ImportState::save(Database& db, const QString& key, const QString& path, qint64 device,
                       qint64 inode, const Mark& mark) {
  Statement st = db.prepare(QStringLiteral(
      "INSERT INTO importstate (FirstLineHash, Path, Device, Inode, Offset, Lines, Updated)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
      " ON CONFLICT (FirstLineHash) DO UPDATE SET Path = excluded.Path,"
      " Device = excluded.Device, Inode = excluded.Inode, Offset = excluded.Offset,"
      " Lines = excluded.Lines, Updated = excluded.Updated"));
  st.bindText(1, key)
      .bindText(2, path)
      .bindInt64(3, device)
      .bindInt64(4, inode)
      .bindInt64(5, mark.offset)
      .bindInt64(6, mark.lines)
      .bindText(7, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
  st.run();
}

void ImportState::rename(Database& db, const QString& key, const QString& path) {
  Statement st =
      db.prepare(QStringLiteral("UPDATE importstate SET Path = ?2 WHERE FirstLineHash = ?1"));
  st.bindText(1, key).bindText(2, path);
  st.run();
}

void ImportState::recordRows(Database& db, const QString& key, qint64 firstLine, qint64 lastLine,
                             qint64 firstRowid, qint64 lastRowid, qint64 elapsed) {
  Statement rec = db.prepare(QStringLiteral(
      "INSERT INTO importrows (LogKey, FirstLine, LastLine, FirstRowid, LastRowid, Rows,"
      " Elapsed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  rec.bindText(1, key).bindInt64(2, firstLine).bindInt64(3, lastLine);
  // A stretch without rows is still recorded, with NULL rowids, so that a rescan counts its lines
  // as covered. Otherwise the rowids must be contiguous: 501 to 510 gives 10 rows, which a rescan
  // compares with what the table holds.
  if (firstRowid) {
    rec.bindInt64(4, firstRowid).bindInt64(5, lastRowid);
    rec.bindInt64(6, lastRowid - firstRowid + 1).bindInt64(7, elapsed);
  } else {
    rec.bind(4, QVariant()).bind(5, QVariant()).bindInt64(6, 0).bindInt64(7, 0);
  }
  rec.run();
}

bool ImportState::otherPath(const QString& path, const QString& before) {
  if (before.isEmpty() || path == before) return false;
  const auto full = [](const QString& p) {
    return QDir::cleanPath(QFileInfo(p).absoluteFilePath());
  };
  // Symbolic links are not resolved, so a link and its target count as different paths.
  return full(path) != full(before);
}

}  // namespace qiv
