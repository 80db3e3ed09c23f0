/*
 * Presents a record set to Qt views as an editable table that loads in batches and ends with a
 * blank row for adding. refresh() opens the database and the record set; requery() runs the query
 * again on the one in place. visible_ is the row count the views have been told, shownRows() what
 * the record set offers now, and the two may differ only until the change is announced through the
 * model's begin and end calls. Edits and deletions first ask through a signal that can cancel
 * them.
 */
#include "editors/DataSource.h"

#include <sqlite3.h>

#include "store/Paths.h"
#include "store/Prompter.h"

namespace qiv {

namespace {

// Rows read from the file at a time as the grid scrolls.
constexpr qint64 kBatch = 256;

}  // namespace

DataSource::DataSource(QObject* parent) : QAbstractTableModel(parent) {}

DataSource::~DataSource() = default;

void DataSource::refresh() {
  const QString path = databasePath_.isEmpty() ? paths::databasePath() : databasePath_;
  // Whatever can fail here works on locals before the reset begins, so a failed open or query
  // leaves the current rows in place.
  auto db = std::make_unique<Database>(
      Database::open(path, readOnly_ ? Database::Mode::ReadOnly : Database::Mode::ReadWrite));
  Recordset rs(*db, recordSource_, RecordsetType::Dynaset);
  rs.fetchMore(kBatch);
  beginResetModel();
  // The old record set goes first, because assigning db_ destroys the Database it may still refer
  // to. Moving the unique_ptr leaves the new Database at the same address, so rs stays bound to
  // it.
  recordset_.reset();
  db_ = std::move(db);
  recordset_.emplace(std::move(rs));
  visible_ = shownRows();
  endResetModel();
}

void DataSource::requery() {
  if (!recordset_) {
    refresh();
    return;
  }
  beginResetModel();
  try {
    recordset_->requery();
    recordset_->fetchMore(kBatch);
  } catch (...) {
    // The reset has to be closed on failure too, with the count of whatever the record set holds
    // now.
    visible_ = shownRows();
    endResetModel();
    throw;
  }
  visible_ = shownRows();
  endResetModel();
}

Recordset& DataSource::recordset() {
  if (!recordset_) throw DbError(SQLITE_MISUSE, QStringLiteral("Object is not open."));
  return *recordset_;
}

RecordsetType DataSource::recordsetType() const {
  return recordset_ ? recordset_->type() : RecordsetType::Dynaset;
}

void DataSource::setRecordset(Recordset&& rs) {
  // Fetched before the reset, so an exception leaves the model unchanged.
  rs.fetchMore(kBatch);
  beginResetModel();
  recordset_ = std::move(rs);
  visible_ = shownRows();
  endResetModel();
}

int DataSource::shownRows() const {
  if (!recordset_) return 0;
  // With 256 of 300 records fetched this is 256; with all of them it is 301, the last being the
  // blank row.
  return int(recordset_->fetchedCount()) + (recordset_->allFetched() ? 1 : 0);
}

bool DataSource::isNewRow(int row) const {
  // The last test excludes a blank row that the views have not been told about yet.
  return recordset_ && recordset_->allFetched() && row == recordset_->fetchedCount() &&
         row < visible_;
}

int DataSource::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : visible_;
}

int DataSource::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !recordset_ ? 0 : recordset_->fieldCount();
}

QVariant DataSource::data(const QModelIndex& index, int role) const {
  // The blank row has no record behind it, so it must not reach row() below.
  if (!recordset_ || !index.isValid() || isNewRow(index.row())) return {};
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  const QVariant& v = recordset_->row(index.row()).at(index.column());
  if (v.isNull()) return {};
  // The editor is always a line edit: the engine judges the typed value.
  return role == Qt::EditRole ? QVariant(v.toString()) : v;
}

QVariant DataSource::headerData(int section, Qt::Orientation o, int role) const {
  if (role != Qt::DisplayRole || !recordset_) return {};
  if (o == Qt::Horizontal) return recordset_->fieldName(section);
  return isNewRow(section) ? QStringLiteral("*") : QString();
}

Qt::ItemFlags DataSource::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

QVariant DataSource::fromTyped(const QVariant& typed) {
  if (!typed.isValid() || typed.isNull()) return {};
  if (typed.typeId() != QMetaType::QString) return typed;
  const QString text = typed.toString();
  if (text.isEmpty()) return {};
  bool ok = false;
  const qlonglong whole = text.toLongLong(&ok);
  if (ok) return whole;
  const double real = text.toDouble(&ok);
  if (ok && !text.trimmed().isEmpty()) return real;
  return text;
}

bool DataSource::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (stopped_ || !recordset_ || !index.isValid() || role != Qt::EditRole) return false;
  const QVariant v = fromTyped(value);
  const int row = index.row();
  const bool adding = isNewRow(row);
  if (adding) {
    // Leaving the blank row empty must not create a record.
    if (v.isNull()) return false;
  } else {
    const QVariant& old = recordset_->row(row).at(index.column());
    // An unchanged value returns before the signal, so closing an editor without a change neither
    // asks nor writes.
    if ((old.isNull() && v.isNull()) || sqlEquals(old, v)) return false;
  }

  bool cancel = false;
  // cancel lives on this stack, so a slot must be connected directly and set it before emit
  // returns.
  emit beforeUpdate(&cancel);
  if (cancel) {
    // Makes the views read the stored value again in place of the refused entry.
    emit dataChanged(index, index);
    return false;
  }
  if (adding) {
    try {
      recordset_->insertRow({{index.column(), v}});
    } catch (const DbError& e) {
      reportWriteError(e);
      emit dataChanged(index, index);
      return false;
    }
    // The row for adding became a record and a new one follows it. A row
    // added through a view may come back anywhere in the view's order, so
    // every row may have changed. No reset: the grid's editor is still open.
    const int after = shownRows();
    // With 5 records visible_ is 6; once the insert makes shownRows() 7, row 6 is announced as the
    // new blank row.
    if (after > visible_) {
      beginInsertRows({}, visible_, after - 1);
      visible_ = after;
      endInsertRows();
    }
    emit dataChanged(this->index(0, 0), this->index(visible_ - 1, columnCount() - 1));
    return true;
  }
  try {
    recordset_->updateRow(row, {{index.column(), v}});
  } catch (const DbError& e) {
    reportWriteError(e);
    emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
    return false;
  }
  emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
  return true;
}

bool DataSource::removeRows(int row, int count, const QModelIndex& parent) {
  if (stopped_ || !recordset_ || parent.isValid() || count <= 0) return false;
  int last = row + count - 1;
  // With 5 records, a request for rows 3 to 5 shrinks to 3 and 4. The blank row alone leaves last
  // below row and is refused next.
  if (isNewRow(last)) --last;
  if (row < 0 || last < row || last >= recordset_->fetchedCount()) return false;

  bool cancel = false;
  emit beforeDelete(&cancel);
  if (cancel) return false;
  // Removing fetches the remaining rows first, so the view is told afresh.
  beginResetModel();
  try {
    // From the bottom up, so that a removal does not shift the rows still to go.
    for (int r = last; r >= row; --r) recordset_->removeRow(r);
  } catch (const DbError& e) {
    visible_ = shownRows();
    // Closed before the error is reported, so the message is not shown while the views are in the
    // middle of a reset.
    endResetModel();
    reportWriteError(e);
    return false;
  }
  visible_ = shownRows();
  endResetModel();
  return true;
}

bool DataSource::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && recordset_ && (!recordset_->allFetched() || shownRows() > visible_);
}

void DataSource::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // The view sees only the rows counted in visible_, so rows that came from
  // the file (here or through a caller walking the record set) are announced
  // afterwards.
  if (shownRows() == visible_) {
    try {
      recordset_->fetchMore(kBatch);
    } catch (const DbError& e) {
      reportWriteError(e);
      return;
    }
  }
  // A fetch that brings no record can still add a row: once allFetched() turns true, the blank row
  // appears.
  const int after = shownRows();
  if (after > visible_) {
    beginInsertRows({}, visible_, after - 1);
    visible_ = after;
    endInsertRows();
  }
}

// setData, removeRows and fetchMore are called by views and report here instead of throwing;
// refresh(), requery() and setRecordset() let the error reach their caller.
void DataSource::reportWriteError(const DbError& e) {
  prompter().message(e.description(), QStringLiteral("错误"), Prompter::Icon::Exclamation);
}

}  // namespace qiv
