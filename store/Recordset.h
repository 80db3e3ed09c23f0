#pragma once

#include <QList>
#include <QPair>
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

// The rows of one record source, in the source's order, held by index: what
// a grid shows, and what a walk (store/RowCursor.h) goes through. Rows are
// read from the file as they are reached, so a record set over a large table
// opens at once. Rows are written by index. Every failure throws DbError.
class Recordset {
 public:
  using Row = QVariantList;
  // Values by field position.
  using Values = QList<QPair<int, QVariant>>;

  // source: a table or view name (compared without regard to case).
  Recordset(Database& db, const QString& source, RecordsetType type);

  RecordsetType type() const { return type_; }

  // ---- fields
  int fieldCount() const { return int(names_.size()); }
  QString fieldName(int position) const { return names_.value(position); }
  // The declared type of a field's column ("TEXT", "INTEGER", ...), empty
  // when it has none.
  QString fieldType(int position) const { return types_.value(position); }
  // Position of a field named in any letter case, or -1.
  int fieldIndex(const QString& name) const;
  // The same, throwing "no such column" for a name the record set lacks.
  int field(const QString& name) const;

  // ---- rows
  qint64 fetchedCount() const { return rows_.size(); }
  bool allFetched() const { return !cursor_; }
  // Fetches up to n more rows; returns how many came.
  qint64 fetchMore(qint64 n);
  // True when there is a row at index, reading rows from the file up to it.
  bool reach(qint64 index);
  // Exact: fetches every row.
  qint64 recordCount();
  const Row& row(qint64 index) const { return rows_.at(index); }
  // The value of a named field in a row that has been reached.
  QVariant value(qint64 index, const QString& name) const;
  // The first row whose column equals value (compared as the engine compares
  // two values; NULL never equals). The value is never part of any SQL text.
  std::optional<qint64> findFirst(const QString& column, const QVariant& value);

  // ---- writes (not on snapshots); each reads the stored row back, since
  // the engine may have converted the values.
  // Writes values into the row at index.
  void updateRow(qint64 index, const Values& changes);
  void removeRow(qint64 index);
  // Adds a row; returns its index.
  qint64 insertRow(const Values& values);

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

  // The field the rows are ordered by first, when the sort text starts with
  // a field named plainly (name, [name], "name" or `name`, then ASC, DESC or
  // nothing); none without a sort or when it starts with an expression.
  struct SortKey {
    int field;
    bool descending;
  };
  std::optional<SortKey> sortKey() const;
  // The filter and sort in force, as the engine applies them: every filter
  // condition in its own brackets, joined with AND; empty when none.
  const QString& filterText() const { return filter_; }
  const QString& sortText() const { return sort_; }

  // The SELECT that produces the rows, for callers that check it.
  const QString& selectSql() const { return sql_; }

 private:
  Recordset(Database& db, QString source, RecordsetType type, QString filter, QString sort);
  void open();
  void fetchAll();
  qint64 fetchRows(qint64 n);
  // Runs fn, which steps the cursor, under the query clock when the rows
  // come through an operator's sort or filter text.
  template <typename Fn>
  auto timed(Fn&& fn);
  QString keyWhere() const;
  void requireUpdatable() const;
  void requireRow(qint64 index);
  // The pending values of a write, and which of them were given.
  void apply(const Values& values, Row& row, QList<bool>& given) const;
  // Reads the row with this key back from the file.
  std::optional<QPair<QVariant, Row>> readBack(const QVariant& key) const;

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
};

// True when the engine would call the two values equal (used by findFirst).
bool sqlEquals(const QVariant& a, const QVariant& b);

}  // namespace qiv
