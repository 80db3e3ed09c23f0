#include "store/Recordset.h"

#include <sqlite3.h>

#include "store/QueryClock.h"
#include "store/QueryText.h"
#include "store/ReadGuard.h"

namespace qiv {

namespace {

DbError noCurrentRecord() { return DbError(SQLITE_NOTFOUND, QStringLiteral("No current record.")); }

bool isNumber(const QVariant& v) {
  const int t = v.typeId();
  return t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::Double ||
         t == QMetaType::ULongLong || t == QMetaType::UInt || t == QMetaType::Bool;
}

}  // namespace

bool sqlEquals(const QVariant& a, const QVariant& b) {
  if (!a.isValid() || a.isNull() || !b.isValid() || b.isNull()) return false;
  if (isNumber(a) && isNumber(b)) {
    if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double) {
      return a.toDouble() == b.toDouble();
    }
    return a.toLongLong() == b.toLongLong();
  }
  if (isNumber(a) != isNumber(b)) return false;
  if (a.typeId() == QMetaType::QByteArray || b.typeId() == QMetaType::QByteArray) {
    return a.toByteArray() == b.toByteArray();
  }
  return a.toString() == b.toString();
}

Recordset::Recordset(Database& db, const QString& source, RecordsetType type)
    : Recordset(db, source, type, QString(), QString()) {}

Recordset::Recordset(Database& db, QString source, RecordsetType type, QString filter, QString sort)
    : db_(&db),
      source_(std::move(source)),
      type_(type),
      filter_(std::move(filter)),
      sort_(std::move(sort)) {
  open();
}

void Recordset::open() {
  Statement find = db_->prepare(
      QStringLiteral("SELECT type, name FROM sqlite_master WHERE name = ?1 COLLATE NOCASE "
                     "AND type IN ('table', 'view')"));
  find.bindText(1, source_);
  if (!find.step()) {
    throw DbError(SQLITE_ERROR, QStringLiteral("no such table: %1").arg(source_));
  }
  const bool isTable = find.text(0) == QLatin1String("table");
  const QString name = find.text(1);
  isTable_ = isTable;
  if (type_ == RecordsetType::Table && !isTable) {
    throw DbError(SQLITE_ERROR, QStringLiteral("%1 is not a table").arg(source_));
  }

  // Find the column that identifies a row for writes.
  keyColumn_.clear();
  keyIsRowid_ = false;
  {
    Statement info =
        db_->prepare(QStringLiteral("SELECT name, type, pk FROM pragma_table_info(?1)"));
    info.bindText(1, name);
    QString pkName;
    int pkCount = 0;
    bool hasId = false;
    while (info.step()) {
      if (info.int64(2) > 0) {
        ++pkCount;
        if (info.text(1).compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0) {
          pkName = info.text(0);
        }
      }
      if (info.text(0).compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0) hasId = true;
    }
    if (isTable) {
      if (pkCount == 1 && !pkName.isEmpty()) {
        keyColumn_ = pkName;
      } else {
        keyColumn_ = QStringLiteral("rowid");
        keyIsRowid_ = true;
      }
    } else if (hasId) {
      keyColumn_ = QStringLiteral("ID");
    }
  }

  QString sql = QStringLiteral("SELECT ");
  sql += keyColumn_.isEmpty() ? QStringLiteral("NULL") : quoteIdentifier(keyColumn_);
  sql += QStringLiteral(", * FROM ") + quoteIdentifier(name);
  if (!filter_.isEmpty()) sql += QStringLiteral(" WHERE ") + filter_;
  if (!sort_.isEmpty()) sql += QStringLiteral(" ORDER BY ") + orderByClause(sort_);
  sql_ = sql;
  source_ = name;

  // Sort and filter texts come from the operator: they may only read.
  auto cursor = std::make_unique<Statement>(filter_.isEmpty() && sort_.isEmpty()
                                                ? db_->prepare(sql_)
                                                : prepareGuardedRead(*db_, sql_, name));
  names_.clear();
  types_.clear();
  for (int c = 1; c < cursor->columnCount(); ++c) {
    names_.append(cursor->columnName(c));
    types_.append(cursor->declaredType(c));
  }
  rows_.clear();
  keys_.clear();
  cursor_ = std::move(cursor);
  ranMs_ = 0;
  pos_ = 0;
  afterDelete_ = false;
  editMode_ = EditMode::None;
}

template <typename Fn>
auto Recordset::timed(Fn&& fn) {
  if ((filter_.isEmpty() && sort_.isEmpty()) || QueryClock::running()) return fn();
  QueryClock clock(db_->handle(), ranMs_);
  try {
    auto result = fn();
    ranMs_ += clock.elapsed();
    return result;
  } catch (const DbError& e) {
    ranMs_ += clock.elapsed();
    if ((e.number() & 0xff) != SQLITE_INTERRUPT) throw;
    // The statement was reset; the rows read so far are all there will be.
    cursor_.reset();
    throw clock.stopped();
  }
}

qint64 Recordset::fetchMore(qint64 n) {
  return timed([&] { return fetchRows(n); });
}

qint64 Recordset::fetchRows(qint64 n) {
  qint64 got = 0;
  while (cursor_ && got < n) {
    if (!cursor_->step()) {
      cursor_.reset();
      break;
    }
    Row r;
    r.reserve(names_.size());
    for (int c = 1; c <= names_.size(); ++c) r.append(cursor_->value(c));
    keys_.append(cursor_->value(0));
    rows_.append(std::move(r));
    ++got;
  }
  return got;
}

void Recordset::fetchAll() {
  timed([&] {
    while (cursor_) fetchRows(1024);
    return 0;
  });
}

bool Recordset::ensureRow(qint64 index) {
  if (index >= rows_.size() && cursor_) {
    timed([&] {
      while (index >= rows_.size() && cursor_) fetchRows(256);
      return 0;
    });
  }
  return index >= 0 && index < rows_.size();
}

qint64 Recordset::recordCount() {
  fetchAll();
  return rows_.size();
}

bool Recordset::eof() { return !ensureRow(pos_); }

void Recordset::moveFirst() {
  if (!ensureRow(0)) throw noCurrentRecord();
  pos_ = 0;
  afterDelete_ = false;
}

void Recordset::moveNext() {
  if (afterDelete_) {
    afterDelete_ = false;
    return;
  }
  if (!ensureRow(pos_)) throw noCurrentRecord();
  ++pos_;
}

void Recordset::setBookmark(qint64 bookmark) {
  if (!ensureRow(bookmark)) throw noCurrentRecord();
  pos_ = bookmark;
  afterDelete_ = false;
}

int Recordset::fieldIndex(const QString& name) const {
  for (int i = 0; i < names_.size(); ++i) {
    if (names_[i].compare(name, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

QVariant Recordset::value(const QString& name) const {
  const int i = fieldIndex(name);
  if (i < 0) throw DbError(SQLITE_ERROR, QStringLiteral("no such column: %1").arg(name));
  return value(i);
}

QVariant Recordset::value(int position) const {
  if (position < 0 || position >= names_.size()) {
    throw DbError(SQLITE_RANGE, QStringLiteral("no field at position %1").arg(position));
  }
  if (editMode_ != EditMode::None) return pending_.at(position);
  if (afterDelete_ || pos_ >= rows_.size()) throw noCurrentRecord();
  return rows_.at(pos_).at(position);
}

void Recordset::setValue(const QString& name, const QVariant& v) {
  const int i = fieldIndex(name);
  if (i < 0) throw DbError(SQLITE_ERROR, QStringLiteral("no such column: %1").arg(name));
  setValue(i, v);
}

void Recordset::setValue(int position, const QVariant& v) {
  if (editMode_ == EditMode::None) {
    throw DbError(SQLITE_MISUSE, QStringLiteral("Update without AddNew or Edit."));
  }
  if (position < 0 || position >= names_.size()) {
    throw DbError(SQLITE_RANGE, QStringLiteral("no field at position %1").arg(position));
  }
  pending_[position] = v;
  dirty_[position] = true;
}

void Recordset::requireUpdatable() const {
  if (!updatable()) {
    throw DbError(SQLITE_READONLY, QStringLiteral("Database or object is read-only."));
  }
  if (keyColumn_.isEmpty()) {
    throw DbError(SQLITE_READONLY, QStringLiteral("%1 cannot be updated").arg(source_));
  }
}

void Recordset::requireCurrent() const {
  if (afterDelete_ || pos_ < 0 || pos_ >= rows_.size()) throw noCurrentRecord();
}

void Recordset::addNew() {
  requireUpdatable();
  pending_ = Row(names_.size());
  dirty_ = QList<bool>(names_.size(), false);
  editMode_ = EditMode::Adding;
}

void Recordset::edit() {
  requireUpdatable();
  ensureRow(pos_);
  requireCurrent();
  pending_ = rows_.at(pos_);
  dirty_ = QList<bool>(names_.size(), false);
  editMode_ = EditMode::Editing;
}

void Recordset::cancelUpdate() { editMode_ = EditMode::None; }

QString Recordset::keyWhere() const {
  return QStringLiteral(" WHERE ") + quoteIdentifier(keyColumn_) + QStringLiteral(" = ?");
}

void Recordset::update() {
  if (editMode_ == EditMode::None) {
    throw DbError(SQLITE_MISUSE, QStringLiteral("Update without AddNew or Edit."));
  }
  // Rows not yet fetched could otherwise come in twice after a write.
  fetchAll();
  QList<int> cols;
  for (int i = 0; i < names_.size(); ++i) {
    if (dirty_[i]) cols.append(i);
  }
  const QString table = quoteIdentifier(source_);
  const int keyField = keyIsRowid_ ? -1 : fieldIndex(keyColumn_);
  QVariant newKey;
  if (editMode_ == EditMode::Adding) {
    QString sql = QStringLiteral("INSERT INTO ") + table;
    if (cols.isEmpty()) {
      sql += QStringLiteral(" DEFAULT VALUES");
    } else {
      QStringList names, marks;
      for (int c : cols) {
        names.append(quoteIdentifier(names_[c]));
        marks.append(QStringLiteral("?"));
      }
      sql += " (" + names.join(", ") + ") VALUES (" + marks.join(", ") + ")";
    }
    Statement st = db_->prepare(sql);
    for (int i = 0; i < cols.size(); ++i) st.bind(i + 1, pending_[cols[i]]);
    st.run();
    if (keyField >= 0 && dirty_[keyField] && !pending_[keyField].isNull()) {
      newKey = pending_[keyField];
    } else if (keyIsRowid_ || keyField >= 0) {
      newKey = db_->lastInsertId();
    }
  } else {
    if (!cols.isEmpty()) {
      QStringList sets;
      for (int c : cols) sets.append(quoteIdentifier(names_[c]) + QStringLiteral(" = ?"));
      Statement st =
          db_->prepare(QStringLiteral("UPDATE ") + table + " SET " + sets.join(", ") + keyWhere());
      int i = 1;
      for (int c : cols) st.bind(i++, pending_[c]);
      st.bind(i, keys_.at(pos_));
      st.run();
    }
    newKey = (keyField >= 0 && dirty_[keyField]) ? pending_[keyField] : keys_.at(pos_);
  }
  const bool adding = editMode_ == EditMode::Adding;
  editMode_ = EditMode::None;

  // Read the stored row back: the engine may have converted its values. A row
  // added through a view gets its identity inside a trigger, which the
  // connection does not report, so the record set is read again instead.
  const bool viewInsert = adding && !isTable_ && !(keyField >= 0 && dirty_[keyField]);
  if (viewInsert) {
    const qint64 keep = pos_;
    requery();
    fetchAll();
    pos_ = std::min<qint64>(keep, rows_.size());
    return;
  }
  Statement back = db_->prepare(QStringLiteral("SELECT ") + quoteIdentifier(keyColumn_) +
                                ", * FROM " + table + keyWhere());
  back.bind(1, newKey);
  Row r;
  QVariant k = newKey;
  if (back.step()) {
    for (int c = 1; c <= names_.size(); ++c) r.append(back.value(c));
    k = back.value(0);
  } else {
    r = pending_;
  }
  if (adding) {
    rows_.append(r);
    keys_.append(k);
  } else {
    rows_[pos_] = r;
    keys_[pos_] = k;
  }
}

void Recordset::remove() {
  requireUpdatable();
  fetchAll();
  requireCurrent();
  Statement st =
      db_->prepare(QStringLiteral("DELETE FROM ") + quoteIdentifier(source_) + keyWhere());
  st.bind(1, keys_.at(pos_));
  st.run();
  rows_.removeAt(pos_);
  keys_.removeAt(pos_);
  afterDelete_ = true;
}

bool Recordset::findFirst(const QString& column, const QVariant& v) {
  const int col = fieldIndex(column);
  if (col < 0) throw DbError(SQLITE_ERROR, QStringLiteral("no such column: %1").arg(column));
  for (qint64 i = 0; ensureRow(i); ++i) {
    if (sqlEquals(rows_[i][col], v)) {
      pos_ = i;
      afterDelete_ = false;
      noMatch_ = false;
      return true;
    }
  }
  noMatch_ = true;
  return false;
}

void Recordset::requery() {
  cursor_.reset();
  open();
}

Recordset Recordset::withFilter(const QString& condition) const {
  if (type_ == RecordsetType::Table) {
    throw DbError(SQLITE_MISUSE, QStringLiteral("You Cannot Filter a Table Recordset!"));
  }
  // Each condition sits in brackets of its own that its text cannot close,
  // so a later filter can only narrow what an earlier one left.
  const QString own = filterCondition(condition);
  const QString combined = filter_.isEmpty() ? own : filter_ + QStringLiteral(" AND ") + own;
  return Recordset(*db_, source_, type_, combined, sort_);
}

Recordset Recordset::withSort(const QString& sortText) const {
  if (type_ == RecordsetType::Table) {
    throw DbError(SQLITE_MISUSE, QStringLiteral("You Cannot Sort a Table Recordset!"));
  }
  return Recordset(*db_, source_, type_, filter_, sortText);
}

void Recordset::updateRow(qint64 index, const QList<QPair<int, QVariant>>& changes) {
  setBookmark(index);
  edit();
  try {
    for (const auto& c : changes) setValue(c.first, c.second);
    update();
  } catch (...) {
    cancelUpdate();
    throw;
  }
}

void Recordset::removeRow(qint64 index) {
  setBookmark(index);
  remove();
  afterDelete_ = false;
}

qint64 Recordset::insertRow(const QList<QPair<int, QVariant>>& values) {
  addNew();
  try {
    for (const auto& c : values) setValue(c.first, c.second);
    update();
  } catch (...) {
    cancelUpdate();
    throw;
  }
  return rows_.size() - 1;
}

}  // namespace qiv
