#pragma once

#include <QHash>
#include <QString>
#include <optional>

namespace qiv {
class Database;
}

namespace qiv::accounts {

// The members the configuration knows (the names of groups and emails),
// each with the group of its first groups row, and the accounts' own
// settings of them: opening balance and credit limit. Names are compared
// without regard to ASCII letter case, as the bill shows them in lower case.
class Members {
 public:
  explicit Members(Database& db);

  // The key a name is found by.
  static QString key(const QString& name) { return name.toLower(); }

  bool knows(const QString& name) const { return names_.contains(key(name)); }
  // The name as the configuration spells it (the first spelling met).
  QString spelling(const QString& name) const { return names_.value(key(name), name); }
  std::optional<QString> groupOf(const QString& name) const;
  qint64 opening(const QString& name) const { return opening_.value(key(name), 0); }
  // The member's own limit, else its group's, else 0 (prepaid).
  qint64 limit(const QString& name) const;
  // Every known member's key.
  QList<QString> keys() const { return names_.keys(); }

  // Sets a member's opening balance or own limit (nothing: the group's).
  static void setOpening(Database& db, const QString& name, qint64 fen);
  static void setLimit(Database& db, const QString& name, std::optional<qint64> fen);
  static void setGroupLimit(Database& db, const QString& group, qint64 fen);

 private:
  QHash<QString, QString> names_;
  QHash<QString, QString> groups_;
  QHash<QString, qint64> opening_;
  QHash<QString, qint64> limits_;
  QHash<QString, qint64> groupLimits_;
};

}  // namespace qiv::accounts
