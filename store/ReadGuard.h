#pragma once

#include <QString>

#include "store/Database.h"

namespace qiv {

// Prepares one SELECT whose text carries operator-typed parts (a sort text or
// a filter condition). The statement may read the columns of the record
// source and of the tables beneath it (a view reads its table) and call
// ordinary deterministic functions, nothing else: another table, a write,
// ATTACH, a pragma, a function with side effects or a second statement is
// refused with DbError (SQLITE_AUTH).
Statement prepareGuardedRead(Database& db, const QString& sql, const QString& source);

}  // namespace qiv
