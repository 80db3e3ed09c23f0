/*
 * Loads the names, groups, openings and limits into hashes once, at construction, and answers
 * lookups from them by lower-case key. The setters are static and write only to the database, so
 * an existing Members does not see their changes; build a new one after them.
 */
#include "accounts/Members.h"

#include "store/Database.h"

namespace qiv::accounts {

Members::Members(Database& db) {
  {
    Statement st = db.prepare(
        QStringLiteral("SELECT name, \"group\" FROM groups WHERE name IS NOT NULL ORDER BY ID"));
    while (st.step()) {
      const QString name = st.text(0);
      const QString k = key(name);
      if (!names_.contains(k)) names_.insert(k, name);
      // The spelling and the group may come from different rows: "Bob" without a group, then "bob"
      // in "staff", gives the spelling "Bob" and the group "staff".
      if (!groups_.contains(k) && !st.isNull(1)) groups_.insert(k, st.text(1));
    }
  }
  {
    Statement st =
        db.prepare(QStringLiteral("SELECT name FROM emails WHERE name IS NOT NULL ORDER BY ID"));
    while (st.step()) {
      const QString name = st.text(0);
      // Names from groups were entered first, so their spelling wins over the one in emails.
      if (!names_.contains(key(name))) names_.insert(key(name), name);
    }
  }
  // These names are not added to names_, so knows() and keys() leave out a member that has only an
  // account row.
  Statement st =
      db.prepare(QStringLiteral("SELECT Name, OpeningFen, LimitFen FROM memberaccounts"));
  while (st.step()) {
    opening_.insert(key(st.text(0)), st.int64(1));
    // A null limit means none of the member's own; a stored 0 is a real limit and hides the
    // group's.
    if (!st.isNull(2)) limits_.insert(key(st.text(0)), st.int64(2));
  }
  Statement g = db.prepare(QStringLiteral("SELECT GroupName, LimitFen FROM grouplimits"));
  while (g.step()) groupLimits_.insert(key(g.text(0)), g.int64(1));
}

std::optional<QString> Members::groupOf(const QString& name) const {
  const auto it = groups_.constFind(key(name));
  if (it == groups_.cend()) return std::nullopt;
  return *it;
}

qint64 Members::limit(const QString& name) const {
  const auto own = limits_.constFind(key(name));
  if (own != limits_.cend()) return *own;
  const auto group = groupOf(name);
  return group ? groupLimits_.value(key(*group), 0) : 0;
}

void Members::setOpening(Database& db, const QString& name, qint64 fen) {
  // The update touches only OpeningFen, so a limit already set for the member is kept.
  db.prepare(QStringLiteral("INSERT INTO memberaccounts (Name, OpeningFen) VALUES (?1, ?2)"
                            " ON CONFLICT (Name) DO UPDATE SET OpeningFen = excluded.OpeningFen"))
      .bindText(1, name)
      .bindInt64(2, fen)
      .run();
}

void Members::setLimit(Database& db, const QString& name, std::optional<qint64> fen) {
  Statement st =
      db.prepare(QStringLiteral("INSERT INTO memberaccounts (Name, LimitFen) VALUES (?1, ?2)"
                                " ON CONFLICT (Name) DO UPDATE SET LimitFen = excluded.LimitFen"));
  st.bindText(1, name);
  if (fen) {
    st.bindInt64(2, *fen);
  } else {
    // Writing null removes the member's own limit, and limit() falls back to the group's.
    st.bindNull(2);
  }
  st.run();
}

void Members::setGroupLimit(Database& db, const QString& group, qint64 fen) {
  db.prepare(QStringLiteral("INSERT INTO grouplimits (GroupName, LimitFen) VALUES (?1, ?2)"
                            " ON CONFLICT (GroupName) DO UPDATE SET LimitFen = excluded.LimitFen"))
      .bindText(1, group)
      .bindInt64(2, fen)
      .run();
}

}  // namespace qiv::accounts
