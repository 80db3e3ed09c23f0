/*
 * Decides where the log lives, the local SQLite file or a PostgreSQL URI, and keeps passwords out
 * of both the accepted URI and the messages. configuredLogStore picks the text, and parseLogStore
 * checks it with libpq's own parser.
 */
#include "logstore/LogStoreUrl.h"

#include <libpq-fe.h>

#include <QRegularExpression>

#include "store/Settings.h"

namespace qiv {

namespace {

bool isPostgresUri(const QString& text) {
  return text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
         text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

// True when libpq would take a password from the URI itself.
bool carriesPassword(const QString& url) {
  // PQconninfoParse fills in only what the URI states, not defaults or the environment, so a
  // password from elsewhere does not count here. Its list ends at a null keyword, and an empty
  // password is treated as none.
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(url.toUtf8().constData(), &err);
  if (err) PQfreemem(err);
  if (!opts) return false;
  bool found = false;
  for (PQconninfoOption* o = opts; o->keyword; ++o) {
    if (qstrcmp(o->keyword, "password") == 0 && o->val && *o->val) found = true;
  }
  PQconninfoFree(opts);
  return found;
}

}  // namespace

QString LogStoreTarget::name() const {
  return postgres ? withoutPassword(url) : QStringLiteral("qiv.db");
}

// Works on the plain text instead of libpq's parse, because parseLogStore also passes it text that
// did not parse.
QString withoutPassword(const QString& url) {
  QString s = url;
  // user:password@ in the authority, before the path or query begins.
  const int scheme = s.indexOf(QLatin1String("://"));
  if (scheme >= 0) {
    const int from = scheme + 3;
    int end = s.size();
    for (int i = from; i < s.size(); ++i) {
      if (s[i] == '/' || s[i] == '?') {
        end = i;
        break;
      }
    }
    const int at = s.lastIndexOf('@', end - 1);
    if (at >= from) {
      const int colon = s.indexOf(':', from);
      if (colon >= 0 && colon < at) s.remove(colon, at - colon);
    }
  }
  // password=... among the query parameters.
  static const QRegularExpression param(QStringLiteral("([?&])password=[^&]*&?"),
                                        QRegularExpression::CaseInsensitiveOption);
  // Keeping the leading separator turns ?password=x&a=b into ?a=b; a separator left at the end is
  // chopped next.
  s.replace(param, QStringLiteral("\\1"));
  if (s.endsWith('?') || s.endsWith('&')) s.chop(1);
  return s;
}

// Empty text means SQLite. *error is written only when nullopt is returned, so it must point to a
// string.
std::optional<LogStoreTarget> parseLogStore(const QString& text, QString* error) {
  const QString t = text.trimmed();
  LogStoreTarget target;
  if (t.isEmpty() || t.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0) return target;
  if (!isPostgresUri(t)) {
    *error = QStringLiteral(
                 "log store '%1' is neither sqlite nor a postgresql://user@host:port/dbname URI")
                 .arg(withoutPassword(t));
    return std::nullopt;
  }
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(t.toUtf8().constData(), &err);
  if (!opts) {
    *error = QStringLiteral("log store %1 is not a valid connection URI: %2")
                 .arg(withoutPassword(t), QString::fromUtf8(err ? err : "").trimmed());
    if (err) PQfreemem(err);
    return std::nullopt;
  }
  PQconninfoFree(opts);
  if (carriesPassword(t)) {
    *error = QStringLiteral(
                 "log store %1: the URI holds a password; put it in ~/.pgpass (or the file "
                 "PGPASSFILE names) instead")
                 .arg(withoutPassword(t));
    return std::nullopt;
  }
  target.postgres = true;
  target.url = t;
  return target;
}

std::optional<LogStoreTarget> configuredLogStore(const std::optional<QString>& override,
                                                 QString* error) {
  // An override wins even when empty, which selects SQLite whatever the setting says.
  if (override) return parseLogStore(*override, error);
  return parseLogStore(
      ReadSetting(QStringLiteral("qiv"), QStringLiteral("system"), QStringLiteral("LogStore")),
      error);
}

}  // namespace qiv
