#pragma once

#include <QString>
#include <optional>

namespace qiv {

// Where the log table lives: the `proxy` table of qiv.db, or a shared
// PostgreSQL database given by a libpq connection URI.
struct LogStoreTarget {
  bool postgres = false;
  QString url;  // the URI as given; empty for SQLite

  // How messages name the store: the URI, or "qiv.db".
  QString name() const;
};

// Reads a value of the setting system/LogStore or of --log-store: empty or
// "sqlite" is qiv.db, postgresql://... or postgres://... a PostgreSQL store.
// Anything else, and a URI that carries a password (it belongs in ~/.pgpass
// or PGPASSFILE, never in a settings file or on a command line that every
// user can list), gives nothing and *error. The error never repeats a
// password.
std::optional<LogStoreTarget> parseLogStore(const QString& text, QString* error);

// The URI with any password taken out, for messages.
QString withoutPassword(const QString& url);

// The store a run uses: the --log-store value when one was given, otherwise
// the setting system/LogStore.
std::optional<LogStoreTarget> configuredLogStore(const std::optional<QString>& override,
                                                 QString* error);

}  // namespace qiv
