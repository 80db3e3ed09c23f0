#pragma once

#include <QString>

namespace qiv {

// The operator's sort and filter texts go into SQL, so each is held to its
// shape before it gets there; a text that does not fit is refused with
// DbError (SQLITE_AUTH) saying why. Quotes, bracketed names and comments
// are read as SQLite reads them.

// A filter condition as the part of a WHERE clause it may be: in brackets
// of its own, its own brackets balanced inside it, no second statement, no
// comment left open. The result can be joined to others with AND and none
// of them can undo another.
QString filterCondition(const QString& text);

// A sort text as an ORDER BY list: column expressions separated by commas,
// each optionally followed by ASC or DESC, and nothing else (no LIMIT, no
// OFFSET). Each expression is put into brackets of its own, so anything
// but an expression is a syntax error.
QString orderByClause(const QString& text);

}  // namespace qiv
