#pragma once

namespace qiv {

class Database;

// The version of the schema this program writes, kept in PRAGMA user_version.
inline constexpr int kSchemaVersion = 9;

// Creates every table, view and trigger on an empty database and sets the version.
void createSchema(Database& db);
// Brings an older database up to kSchemaVersion in one transaction.
void migrateSchema(Database& db, int fromVersion);

}  // namespace qiv
