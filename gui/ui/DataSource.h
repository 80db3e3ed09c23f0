#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "store/Database.h"
#include "store/Recordset.h"

namespace qiv {

// The data source of a grid window: opens one record source of the database
// file by name as a dynaset and offers its current record set to the grid.
// Rows come from the file as the grid scrolls. The grid always shows an
// empty row after the last one; values typed there add a row.
//
// Values typed into a row are held until the row is left (commitRow): then
// the update is confirmed once for the row, and the row is written, or added
// with all its values, in one step.
class DataSource : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit DataSource(QObject* parent = nullptr);
  ~DataSource() override;

  void setDatabasePath(const QString& path) { databasePath_ = path; }
  const QString& databasePath() const { return databasePath_; }
  void setRecordSource(const QString& name) { recordSource_ = name; }
  const QString& recordSource() const { return recordSource_; }
  // A read-only data source opens the file read-only: the grid may offer
  // edits, but the engine refuses every write.
  void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
  bool readOnly() const { return readOnly_; }
  // A view-only data source shows the rows and takes no change: no row for
  // adding, no cell that can be edited, no row that can be removed.
  void setViewOnly(bool viewOnly);
  bool viewOnly() const { return viewOnly_; }
  // Extra record-set options; 0 is none (the only value used).
  void setOptions(int options) { options_ = options; }
  int options() const { return options_; }

  // Opens the file and the record source anew. Throws DbError; on failure the
  // data source keeps what it had.
  void refresh();
  // Re-reads the rows of the current record set (its sort and filter stay).
  void requery();
  bool isOpen() const { return recordset_.has_value(); }
  // From now on edits are dropped: the window is going away, and an editor
  // closing with it must not write without its question.
  void stopWriting() { stopped_ = true; }

  // The current record set; only while open. Callers walk it with a
  // RowCursor (store/RowCursor.h).
  Recordset& recordset();
  RecordsetType recordsetType() const;
  // Makes rs (of this data source's connection) the current record set.
  void setRecordset(Recordset&& rs);
  // The record source's rows again, in its own order: no filter, no sort.
  void clearSortAndFilter();

  // ---- model
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  bool removeRows(int row, int count, const QModelIndex& parent = {}) override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // True for the empty row at the end that adds a row.
  bool isNewRow(int row) const;

  // The row whose typed values are not yet written, or -1.
  int pendingRow() const { return editRow_; }
  // Writes the pending row after BeforeUpdate; a cancel, or a write the
  // engine refuses (reported), drops the typed values and the grid shows the
  // stored ones again. True when nothing was pending or the row was written.
  bool commitRow();
  // Drops the typed values of the pending row.
  void cancelRow();

  // What the operator types, as a value for a column of the declared type:
  // NULL when empty; a text column keeps exactly what was typed; a
  // whole-number or decimal column takes it converted, or refuses it (then
  // refusal says why, naming the column and the value); an untyped column
  // takes a number when it reads as one. The engine then checks the rest.
  struct Typed {
    QVariant value;
    QString refusal;
  };
  static Typed fromTyped(const QVariant& typed, const QString& column, const QString& declaredType);

  // Asked before a changed or new row is written, and before rows are
  // removed: false keeps the table as it is. Without one the change goes on.
  using Confirm = std::function<bool()>;
  void setConfirmUpdate(Confirm ask) { confirmUpdate_ = std::move(ask); }
  void setConfirmDelete(Confirm ask) { confirmDelete_ = std::move(ask); }

  // A row as it would be written: its values by field name in lower case.
  using RowValues = QHash<QString, QVariant>;
  // Asked before the question of a changed or new row: a text that says what
  // is wrong refuses the row, which then stays pending with what was typed,
  // for correction (Escape drops it). Empty lets it go on.
  using RowCheck = std::function<QString(const RowValues&)>;
  void setRowCheck(RowCheck check) { rowCheck_ = std::move(check); }

 signals:
  // A stored row was changed: its values before and after, by field name in
  // lower case.
  void rowUpdated(const RowValues& before, const RowValues& after);

 private:
  void reportWriteError(const DbError& e, const QMap<QString, QString>& values = {});
  int shownRows() const;
  void dropPending();
  RowValues rowValues(int row, const QMap<int, QVariant>& edits) const;

  QString databasePath_;
  QString recordSource_;
  bool readOnly_ = false;
  bool viewOnly_ = false;
  int options_ = 0;
  // The record set points at the connection, so the connection has a fixed
  // address and outlives it.
  std::unique_ptr<Database> db_;
  std::optional<Recordset> recordset_;
  // Rows the view has been told about (the new row included).
  int visible_ = 0;
  bool stopped_ = false;
  // The typed values of the pending row, by column.
  int editRow_ = -1;
  QMap<int, QVariant> edits_;
  Confirm confirmUpdate_;
  Confirm confirmDelete_;
  RowCheck rowCheck_;
};

}  // namespace qiv
