/*
 * Opens a SELECT over a stored table or view and pulls its rows into memory in batches as callers
 * reach further down. Opening picks a key column and selects it ahead of the fields, so rows_ and
 * keys_ grow side by side and a write can find its row by key. A null cursor_ means that nothing
 * more will be read. Writes first fetch what remains, then change the file by key and refresh the
 * list in memory. Filtering and sorting build a new record set and leave this one alone.
 */
#include "store/Recordset.h"

#include <sqlite3.h>

#include <QRegularExpression>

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
  // NULL equals nothing, not even another NULL, so a search for NULL finds no row.
  if (!a.isValid() || a.isNull() || !b.isValid() || b.isNull()) return false;
  if (isNumber(a) && isNumber(b)) {
    // One floating-point side is enough to compare both as doubles, so integer 2 equals 2.0;
    // otherwise both are compared as 64-bit integers.
    if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double) {
      return a.toDouble() == b.toDouble();
    }
    return a.toLongLong() == b.toLongLong();
  }
  // A number never equals a text that looks like it: 5 and "5" differ here, although QVariant
  // could convert one to the other.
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
  // The lookup ignores letter case and yields the name as stored, which replaces source_ below:
  // "ipzone2" becomes "IPZone2".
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
      // pk is 0 for a column outside the primary key, otherwise its place in the key, so pkCount
      // is the number of key columns.
      if (info.int64(2) > 0) {
        ++pkCount;
        if (info.text(1).compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0) {
          pkName = info.text(0);
        }
      }
      if (info.text(0).compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0) hasId = true;
    }
    if (isTable) {
      // Only a single INTEGER key column is used by name. A composite key, a TEXT key such as
      // FirstLineHash in importstate, or no key at all falls back to rowid.
      if (pkCount == 1 && !pkName.isEmpty()) {
        keyColumn_ = pkName;
      } else {
        keyColumn_ = QStringLiteral("rowid");
        keyIsRowid_ = true;
      }
    } else if (hasId) {
      // A view without an ID column leaves keyColumn_ empty; it can still be read, but
      // requireUpdatable() refuses its writes.
      keyColumn_ = QStringLiteral("ID");
    }
  }

  QString sql = QStringLiteral("SELECT ");
  // The key always takes column 0, with NULL as a filler, so field i is always cursor column i +
  // 1.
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
}

// The return type is deduced, so this definition has to stand above its callers. Record sets
// without a sort or filter run unclocked, and a call made while a clock is running simply runs
// under that one. The time used is added to ranMs_ on success and on failure alike, so the limit
// covers the whole life of the cursor and not each batch.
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
    // The low byte of an extended SQLite code is its primary code, so every form of an interrupt
    // is caught here; other errors pass on unchanged.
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
      // Dropping the cursor at the end marks the set as complete. SQLite would start a finished
      // statement over if it were stepped again, and the rows would come in twice.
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
    // timed() stores the result of the function it runs, so the lambda must return something; the
    // 0 is not used.
    return 0;
  });
}

bool Recordset::reach(qint64 index) {
  // Reading goes in batches of 256: with nothing read yet, reach(300) takes two batches and leaves
  // up to 512 rows in memory. A negative index reads nothing and gives false.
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

int Recordset::fieldIndex(const QString& name) const {
  for (int i = 0; i < names_.size(); ++i) {
    if (names_[i].compare(name, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

int Recordset::field(const QString& name) const {
  const int i = fieldIndex(name);
  if (i < 0) throw DbError(SQLITE_ERROR, QStringLiteral("no such column: %1").arg(name));
  return i;
}

QVariant Recordset::value(qint64 index, const QString& name) const {
  const int f = field(name);
  // This method is const and fetches nothing, so a row that exists in the file but has not been
  // reached also counts as no current record.
  if (index < 0 || index >= rows_.size()) throw noCurrentRecord();
  return rows_.at(index).at(f);
}

std::optional<qint64> Recordset::findFirst(const QString& column, const QVariant& v) {
  const int col = field(column);
  // reach() drives the reading, so a match near the top leaves the rest of a large table unread.
  for (qint64 i = 0; reach(i); ++i) {
    if (sqlEquals(rows_[i][col], v)) return i;
  }
  return std::nullopt;
}

void Recordset::requireUpdatable() const {
  if (type_ == RecordsetType::Snapshot) {
    throw DbError(SQLITE_READONLY, QStringLiteral("Database or object is read-only."));
  }
  if (keyColumn_.isEmpty()) {
    throw DbError(SQLITE_READONLY, QStringLiteral("%1 cannot be updated").arg(source_));
  }
}

void Recordset::requireRow(qint64 index) {
  if (!reach(index)) throw noCurrentRecord();
}

// The given flags tell a field set to NULL from one left out. When a position occurs twice, the
// later value wins. A bad position throws midway, which is harmless because callers pass a local
// copy of the row.
void Recordset::apply(const Values& values, Row& row, QList<bool>& given) const {
  for (const auto& [position, v] : values) {
    if (position < 0 || position >= names_.size()) {
      throw DbError(SQLITE_RANGE, QStringLiteral("no field at position %1").arg(position));
    }
    row[position] = v;
    given[position] = true;
  }
}

// The single placeholder comes last in the statement, so the key must be bound after all other
// values.
QString Recordset::keyWhere() const {
  return QStringLiteral(" WHERE ") + quoteIdentifier(keyColumn_) + QStringLiteral(" = ?");
}

// Looks in the source itself without the filter, so a row edited out of the filter's range is
// still found and stays listed until a requery.
std::optional<QPair<QVariant, Recordset::Row>> Recordset::readBack(const QVariant& key) const {
  Statement back = db_->prepare(QStringLiteral("SELECT ") + quoteIdentifier(keyColumn_) +
                                ", * FROM " + quoteIdentifier(source_) + keyWhere());
  back.bind(1, key);
  if (!back.step()) return std::nullopt;
  Row r;
  r.reserve(names_.size());
  for (int c = 1; c <= names_.size(); ++c) r.append(back.value(c));
  return QPair<QVariant, Row>(back.value(0), r);
}

void Recordset::updateRow(qint64 index, const Values& changes) {
  requireRow(index);
  requireUpdatable();
  Row pending = rows_.at(index);
  QList<bool> given(names_.size(), false);
  apply(changes, pending, given);
  // Rows not yet fetched could otherwise come in twice after a write.
  fetchAll();
  QStringList sets;
  for (int c = 0; c < names_.size(); ++c) {
    if (given[c]) sets.append(quoteIdentifier(names_[c]) + QStringLiteral(" = ?"));
  }
  if (!sets.isEmpty()) {
    Statement st = db_->prepare(QStringLiteral("UPDATE ") + quoteIdentifier(source_) + " SET " +
                                sets.join(", ") + keyWhere());
    // Values are bound in field order, as the SET list was built, whatever order the changes came
    // in. Changes to fields 3 and 1 bind field 1 as parameter 1, field 3 as 2 and the key as 3.
    int i = 1;
    for (int c = 0; c < names_.size(); ++c) {
      if (given[c]) st.bind(i++, pending[c]);
    }
    st.bind(i, keys_.at(index));
    st.run();
  }
  const int keyField = keyIsRowid_ ? -1 : fieldIndex(keyColumn_);
  // When the write changed the key itself, the row must be looked up under the new one: after ID 5
  // becomes 9, the UPDATE matched 5 but the read needs 9.
  const QVariant key = (keyField >= 0 && given[keyField]) ? pending[keyField] : keys_.at(index);
  if (const auto back = readBack(key)) {
    keys_[index] = back->first;
    rows_[index] = back->second;
  } else {
    keys_[index] = key;
    rows_[index] = pending;
  }
}

qint64 Recordset::insertRow(const Values& values) {
  requireUpdatable();
  Row pending(names_.size());
  QList<bool> given(names_.size(), false);
  apply(values, pending, given);
  // Rows not yet fetched could otherwise come in twice after a write.
  fetchAll();
  QString sql = QStringLiteral("INSERT INTO ") + quoteIdentifier(source_);
  QStringList names, marks;
  for (int c = 0; c < names_.size(); ++c) {
    if (!given[c]) continue;
    names.append(quoteIdentifier(names_[c]));
    marks.append(QStringLiteral("?"));
  }
  // SQLite does not accept an empty column list, so a row with no values given needs this form.
  if (names.isEmpty()) {
    sql += QStringLiteral(" DEFAULT VALUES");
  } else {
    sql += " (" + names.join(", ") + ") VALUES (" + marks.join(", ") + ")";
  }
  Statement st = db_->prepare(sql);
  int i = 1;
  for (int c = 0; c < names_.size(); ++c) {
    if (given[c]) st.bind(i++, pending[c]);
  }
  st.run();

  const int keyField = keyIsRowid_ ? -1 : fieldIndex(keyColumn_);
  const bool keyGiven = keyField >= 0 && given[keyField];
  // A row added through a view gets its identity inside a trigger, which the
  // connection does not report, so the record set is read again instead.
  if (!isTable_ && !keyGiven) {
    requery();
    fetchAll();
    return rows_.size() - 1;
  }
  QVariant key;
  // An INTEGER PRIMARY KEY given as NULL is numbered by SQLite, so the key then comes from the
  // connection, as it does when none was given.
  if (keyGiven && !pending[keyField].isNull()) {
    key = pending[keyField];
  } else if (keyIsRowid_ || keyField >= 0) {
    key = db_->lastInsertId();
  }
  if (const auto back = readBack(key)) {
    keys_.append(back->first);
    rows_.append(back->second);
  } else {
    keys_.append(key);
    rows_.append(pending);
  }
  // The new row sits at the end of the list whatever the sort says; a requery puts it in its
  // sorted place.
  return rows_.size() - 1;
}

void Recordset::removeRow(qint64 index) {
  requireRow(index);
  requireUpdatable();
  fetchAll();
  Statement st =
      db_->prepare(QStringLiteral("DELETE FROM ") + quoteIdentifier(source_) + keyWhere());
  st.bind(1, keys_.at(index));
  st.run();
  // Both lists must lose the same position, or later writes would hit the wrong rows. Rows after
  // it move down by one index.
  rows_.removeAt(index);
  keys_.removeAt(index);
}

std::optional<Recordset::SortKey> Recordset::sortKey() const {
  static const QRegularExpression first(
      QStringLiteral(R"re(^\s*(?:\[([^\]]+)\]|"((?:[^"]|"")+)"|`([^`]+)`|([A-Za-z_]\w*)))re"
                     R"re(\s*(?:(ASC|DESC)\b)?\s*(?:,|$))re"),
      QRegularExpression::CaseInsensitiveOption);
  // For "[group] DESC, name" the first group captures group and the fifth DESC. "lower(name)" does
  // not match, since a bracket follows the word where a direction, a comma or the end is required.
  const QRegularExpressionMatch m = first.match(sort_);
  if (!m.hasMatch()) return std::nullopt;
  QString name;
  for (int g = 1; g <= 4 && name.isEmpty(); ++g) name = m.captured(g);
  // Inside double quotes a doubled quote stands for one, so "a""b" names the field a"b.
  if (!m.captured(2).isEmpty()) name.replace(QStringLiteral("\"\""), QStringLiteral("\""));
  const int f = fieldIndex(name);
  if (f < 0) return std::nullopt;
  return SortKey{f, m.captured(5).compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0};
}

void Recordset::requery() {
  // The old statement is closed before the source is opened again. Indexes taken earlier may point
  // to other rows afterwards.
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
  // The new text replaces an earlier sort, while the filter carries over. The constructor opens
  // the set at once, so a refused text throws from here.
  return Recordset(*db_, source_, type_, filter_, sortText);
}

}  // namespace qiv
