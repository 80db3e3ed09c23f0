#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

#include "store/Database.h"

namespace qiv {

// The record-set kinds of the engine: a table (updatable, on a stored table),
// a dynaset (updatable rows of a table or view, can be sorted and filtered)
// and a snapshot (read-only).
enum class RecordsetType { Table = 1, Dynaset = 2, Snapshot = 4 };

// The rows of one record source, in the source's order, with a current row.
// Rows are fetched from the file as they are reached, so a record set over a
// large table opens at once. Every failure throws DbError.
class Recordset {
 public:
  using Row = QVariantList;

  // source: a table or view name (compared without regard to case).
  Recordset(Database& db, const QString& source, RecordsetType type);

  RecordsetType type() const { return type_; }
  const QString& source() const { return source_; }
  const QString& sort() const { return sort_; }
  const QString& filter() const { return filter_; }
  bool updatable() const { return type_ != RecordsetType::Snapshot; }

  // ---- navigation
  // Exact: fetches every row.
  qint64 recordCount();
  bool eof();
  void moveFirst();  // fails on an empty record set
  void moveNext();
  qint64 position() const { return pos_; }
  qint64 bookmark() const { return pos_; }
  void setBookmark(qint64 bookmark);

  // ---- fields
  int fieldCount() const { return int(names_.size()); }
  QString fieldName(int position) const { return names_.value(position); }
  // The declared type of a field's column ("TEXT", "INTEGER", ...), empty
  // when it has none.
  QString fieldType(int position) const { return types_.value(position); }
  // Position of a field named in any letter case, or -1.
  int fieldIndex(const QString& name) const;
  // The current row's value (or the pending value while adding or editing).
  QVariant value(const QString& name) const;
  QVariant value(int position) const;
  void setValue(const QString& name, const QVariant& v);
  void setValue(int position, const QVariant& v);

  // ---- changes (not on snapshots)
  void addNew();
  void edit();
  // Writes the pending row; on failure the row stays pending.
  void update();
  void cancelUpdate();
  bool editing() const { return editMode_ != EditMode::None; }
  // Removes the current row; the next moveNext reaches the row after it.
  void remove();

  // Moves to the first row whose column equals value (compared as the engine
  // compares two values; NULL never equals). The value is never part of any
  // SQL text. Returns false and leaves the position when nothing matches.
  bool findFirst(const QString& column, const QVariant& value);
  bool noMatch() const { return noMatch_; }

  // Re-reads the rows from the file.
  void requery();

  // A new record set of the same type over the same source, narrowed by a
  // filter condition or ordered by a sort text (both in SQLite's syntax, and
  // both kept by later sorts and filters). Not for table record sets. The
  // texts are held to their shape (store/QueryText.h) and may only read
  // (store/ReadGuard.h); while their rows are read, the statement is stopped
  // once it has run for kQueryTimeLimitMs (store/QueryClock.h).
  Recordset withFilter(const QString& condition) const;
  Recordset withSort(const QString& sortText) const;

  // ---- row access by index, for grids
  qint64 fetchedCount() const { return rows_.size(); }
  bool allFetched() const { return !cursor_; }
  // Fetches up to n more rows; returns how many came.
  qint64 fetchMore(qint64 n);
  const Row& row(qint64 index) const { return rows_.at(index); }
  // Writes values (by position) into the row at index, or removes it.
  void updateRow(qint64 index, const QList<QPair<int, QVariant>>& changes);
  void removeRow(qint64 index);
  // Adds a row; returns its index.
  qint64 insertRow(const QList<QPair<int, QVariant>>& values);

  // The SELECT that produces the rows, for callers that check it.
  const QString& selectSql() const { return sql_; }

 private:
  enum class EditMode { None, Adding, Editing };
  Recordset(Database& db, QString source, RecordsetType type, QString filter, QString sort);
  void open();
  void fetchAll();
  qint64 fetchRows(qint64 n);
  // Runs fn, which steps the cursor, under the query clock when the rows
  // come through an operator's sort or filter text.
  template <typename Fn>
  auto timed(Fn&& fn);
  bool ensureRow(qint64 index);
  QString keyWhere() const;
  void requireUpdatable() const;
  void requireCurrent() const;

  Database* db_;
  QString source_;
  RecordsetType type_;
  QString filter_;
  QString sort_;
  QString sql_;
  // How a row is found again for writes: rowid for stored tables, ID for views.
  QString keyColumn_;
  bool keyIsRowid_ = false;
  bool isTable_ = false;

  QStringList names_;
  QStringList types_;
  QList<Row> rows_;
  QList<QVariant> keys_;
  std::unique_ptr<Statement> cursor_;
  // How long the cursor of a sort or filter has run so far.
  qint64 ranMs_ = 0;
  qint64 pos_ = 0;
  bool afterDelete_ = false;
  bool noMatch_ = false;

  EditMode editMode_ = EditMode::None;
  Row pending_;
  QList<bool> dirty_;
};

// True when the engine would call the two values equal (used by findFirst).
bool sqlEquals(const QVariant& a, const QVariant& b);

}  // namespace qiv
