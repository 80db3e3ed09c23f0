#include "gui/ui/DataSource.h"

#include <sqlite3.h>

#include <cmath>

#include "store/Paths.h"
#include "store/Prompter.h"
#include "store/QueryClock.h"

namespace qiv {

namespace {

// Rows read from the file at a time as the grid scrolls.
constexpr qint64 kBatch = 256;

}  // namespace

DataSource::DataSource(QObject* parent) : QAbstractTableModel(parent) {}

DataSource::~DataSource() = default;

void DataSource::refresh() {
  const QString path = databasePath_.isEmpty() ? paths::databasePath() : databasePath_;
  auto db = std::make_unique<Database>(
      Database::open(path, readOnly_ ? Database::Mode::ReadOnly : Database::Mode::ReadWrite));
  Recordset rs(*db, recordSource_, RecordsetType::Dynaset);
  rs.fetchMore(kBatch);
  dropPending();
  beginResetModel();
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
  dropPending();
  beginResetModel();
  try {
    recordset_->requery();
    recordset_->fetchMore(kBatch);
  } catch (...) {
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
  rs.fetchMore(kBatch);
  dropPending();
  beginResetModel();
  recordset_ = std::move(rs);
  visible_ = shownRows();
  endResetModel();
}

void DataSource::clearSortAndFilter() {
  if (!recordset_) {
    refresh();
    return;
  }
  setRecordset(Recordset(*db_, recordSource_, recordset_->type()));
}

void DataSource::setViewOnly(bool viewOnly) {
  if (viewOnly == viewOnly_) return;
  beginResetModel();
  viewOnly_ = viewOnly;
  dropPending();
  visible_ = shownRows();
  endResetModel();
}

int DataSource::shownRows() const {
  if (!recordset_) return 0;
  return int(recordset_->fetchedCount()) + (recordset_->allFetched() && !viewOnly_ ? 1 : 0);
}

bool DataSource::isNewRow(int row) const {
  return !viewOnly_ && recordset_ && recordset_->allFetched() &&
         row == recordset_->fetchedCount() && row < visible_;
}

int DataSource::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : visible_;
}

int DataSource::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !recordset_ ? 0 : recordset_->fieldCount();
}

QVariant DataSource::data(const QModelIndex& index, int role) const {
  if (!recordset_ || !index.isValid()) return {};
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  const auto typed = index.row() == editRow_ ? edits_.constFind(index.column()) : edits_.cend();
  if (typed == edits_.cend() && isNewRow(index.row())) return {};
  const QVariant& v =
      typed != edits_.cend() ? *typed : recordset_->row(index.row()).at(index.column());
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
  if (viewOnly_) return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

namespace {

// SQLite's rules for the affinity of a declared type.
enum class Affinity { Integer, Text, Real, Numeric, None };

Affinity affinityOf(const QString& declared) {
  const QString t = declared.toUpper();
  if (t.contains(QLatin1String("INT"))) return Affinity::Integer;
  if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) ||
      t.contains(QLatin1String("TEXT"))) {
    return Affinity::Text;
  }
  if (t.isEmpty() || t.contains(QLatin1String("BLOB"))) return Affinity::None;
  if (t.contains(QLatin1String("REAL")) || t.contains(QLatin1String("FLOA")) ||
      t.contains(QLatin1String("DOUB"))) {
    return Affinity::Real;
  }
  return Affinity::Numeric;
}

}  // namespace

DataSource::Typed DataSource::fromTyped(const QVariant& typed, const QString& column,
                                        const QString& declaredType) {
  if (!typed.isValid() || typed.isNull()) return {};
  if (typed.typeId() != QMetaType::QString) return {typed, {}};
  const QString text = typed.toString();
  if (text.isEmpty()) return {};
  const Affinity affinity = affinityOf(declaredType);
  if (affinity == Affinity::Text) return {text, {}};
  const QString trimmed = text.trimmed();
  bool whole = false;
  const qlonglong n = trimmed.toLongLong(&whole);
  bool real = false;
  const double d = trimmed.toDouble(&real);
  real = real && std::isfinite(d) && !trimmed.isEmpty();
  const auto refuse = [&](const QString& allowed) {
    return Typed{{}, QStringLiteral("“%1”不能填入 %2 列：%3").arg(text, column, allowed)};
  };
  switch (affinity) {
    case Affinity::Integer:
      if (whole) return {n, {}};
      if (real && d == std::trunc(d)) {
        // 1e3 is the whole number 1000; beyond 64 bits nothing is.
        if (std::fabs(d) < 9.2e18) return {qlonglong(d), {}};
        return refuse(QStringLiteral("超出了整数的范围"));
      }
      return refuse(QStringLiteral("该列只能填整数（不带小数）"));
    case Affinity::Real:
      if (whole) return {double(n), {}};
      if (real) return {d, {}};
      return refuse(QStringLiteral("该列只能填数字"));
    default:
      // No declared type: the value is taken as it reads.
      if (whole) return {n, {}};
      if (real) return {d, {}};
      return {text, {}};
  }
}

bool DataSource::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (stopped_ || viewOnly_ || !recordset_ || !index.isValid() || role != Qt::EditRole)
    return false;
  // A value for another row ends the edit of the row before.
  if (editRow_ >= 0 && editRow_ != index.row()) commitRow();
  // A refused row is still held: nothing goes into another row meanwhile.
  if (editRow_ >= 0 && editRow_ != index.row()) return false;
  const int row = index.row();
  if (!recordset_ || row >= visible_) return false;
  const int col = index.column();
  const Typed typed = fromTyped(value, recordset_->fieldName(col), recordset_->fieldType(col));
  if (!typed.refusal.isEmpty()) {
    // Nothing is held for the column: the grid shows the stored value again.
    prompter().message(typed.refusal, QStringLiteral("错误"), Prompter::Icon::Exclamation);
    return false;
  }
  const QVariant& v = typed.value;
  const QVariant stored = isNewRow(row) ? QVariant() : recordset_->row(row).at(col);
  if ((stored.isNull() && v.isNull()) || sqlEquals(stored, v)) {
    // Typing the stored value back leaves nothing to write in that column.
    if (!edits_.remove(col)) return false;
  } else {
    edits_.insert(col, v);
  }
  editRow_ = edits_.isEmpty() ? -1 : row;
  emit dataChanged(index, index);
  return true;
}

bool DataSource::commitRow() {
  if (editRow_ < 0 || !recordset_) return true;
  // Not in the middle of a sort or filter: the row stays pending.
  if (QueryClock::running()) return false;
  const int row = editRow_;
  if (rowCheck_ && !stopped_) {
    const QString refusal = rowCheck_(rowValues(row, edits_));
    if (!refusal.isEmpty()) {
      prompter().message(refusal, QStringLiteral("错误"), Prompter::Icon::Exclamation);
      return false;
    }
  }
  const RowValues before = isNewRow(row) ? RowValues() : rowValues(row, {});
  QList<QPair<int, QVariant>> changes;
  for (auto it = edits_.cbegin(); it != edits_.cend(); ++it) changes.append({it.key(), it.value()});
  dropPending();
  const QModelIndex left = index(row, 0);
  const QModelIndex right = index(row, columnCount() - 1);
  if (stopped_) return false;

  if (confirmUpdate_ && !confirmUpdate_()) {
    emit dataChanged(left, right);
    return false;
  }
  const bool adding = isNewRow(row);
  try {
    if (adding) {
      recordset_->insertRow(changes);
    } else {
      recordset_->updateRow(row, changes);
    }
  } catch (const DbError& e) {
    QMap<QString, QString> typed;
    for (const auto& [col, value] : changes)
      typed.insert(recordset_->fieldName(col), value.toString());
    reportWriteError(e, typed);
    emit dataChanged(left, right);
    return false;
  }
  if (!adding) {
    emit dataChanged(left, right);
    emit rowUpdated(before, rowValues(row, {}));
    return true;
  }
  // The row for adding became a record and a new one follows it. A row
  // added through a view may come back anywhere in the view's order, so
  // every row may have changed. No reset: the grid keeps its current cell.
  const int after = shownRows();
  if (after > visible_) {
    beginInsertRows({}, visible_, after - 1);
    visible_ = after;
    endInsertRows();
  }
  emit dataChanged(index(0, 0), index(visible_ - 1, columnCount() - 1));
  return true;
}

DataSource::RowValues DataSource::rowValues(int row, const QMap<int, QVariant>& edits) const {
  RowValues out;
  const bool stored = !isNewRow(row) && row < recordset_->fetchedCount();
  for (int c = 0; c < recordset_->fieldCount(); ++c) {
    const auto typed = edits.constFind(c);
    out.insert(recordset_->fieldName(c).toLower(), typed != edits.cend() ? *typed
                                                   : stored ? recordset_->row(row).at(c)
                                                            : QVariant());
  }
  return out;
}

void DataSource::cancelRow() {
  const int row = editRow_;
  dropPending();
  if (row >= 0) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void DataSource::dropPending() {
  editRow_ = -1;
  edits_.clear();
}

bool DataSource::removeRows(int row, int count, const QModelIndex& parent) {
  if (stopped_ || viewOnly_ || !recordset_ || parent.isValid() || count <= 0) return false;
  if (QueryClock::running()) return false;
  int last = row + count - 1;
  if (isNewRow(last)) --last;
  if (row < 0 || last < row || last >= recordset_->fetchedCount()) return false;

  if (confirmDelete_ && !confirmDelete_()) return false;
  // Values typed into a removed row go with it; a pending row after the
  // removed ones moves up with them.
  const int pending = editRow_;
  if (pending >= row && pending <= last) dropPending();
  // Removing fetches the remaining rows first, so the view is told afresh.
  beginResetModel();
  int removed = 0;
  try {
    for (int r = last; r >= row; --r, ++removed) recordset_->removeRow(r);
  } catch (const DbError& e) {
    if (editRow_ > last) editRow_ -= removed;
    visible_ = shownRows();
    endResetModel();
    reportWriteError(e);
    return false;
  }
  if (editRow_ > last) editRow_ -= removed;
  visible_ = shownRows();
  endResetModel();
  return true;
}

bool DataSource::canFetchMore(const QModelIndex& parent) const {
  // While a sort or filter is stepping (its cancel box lets events through),
  // the connection is busy: the view waits for its rows.
  if (QueryClock::running()) return false;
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
  const int after = shownRows();
  if (after > visible_) {
    beginInsertRows({}, visible_, after - 1);
    visible_ = after;
    endInsertRows();
  }
}

void DataSource::reportWriteError(const DbError& e, const QMap<QString, QString>& values) {
  prompter().message(e.explained(QStringLiteral("Error:"), values), QStringLiteral("错误"),
                     Prompter::Icon::Exclamation);
}

}  // namespace qiv
