#pragma once

#include <QString>
#include <QVariant>

#include "store/Recordset.h"

namespace qiv {

// A walk through the rows of a record set, forward only and from its first
// row: how the bill text, the dispatch and qivctl read the report. Rows not
// yet read come from the file as the walk reaches them, and stay in the
// record set, so a grid over it shows them too. Every failure throws DbError.
class RowCursor {
 public:
  explicit RowCursor(Recordset& rows) : rows_(rows) {}

  bool atEnd() { return !rows_.reach(index_); }
  void next() { ++index_; }
  // The current row's value of a field named in any letter case.
  QVariant value(const QString& name) const { return rows_.value(index_, name); }
  // The current row's position in the record set.
  qint64 index() const { return index_; }

 private:
  Recordset& rows_;
  qint64 index_ = 0;
};

}  // namespace qiv
