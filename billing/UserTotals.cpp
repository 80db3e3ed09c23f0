/*
 * Sums the charged pieces of a log per user and writes one row of output for each sum.
 * beginRecord() names the user, then each add() finds or makes that user's row and adds to it.
 * Accumulators filled from successive parts are joined with merge() in log order; finish() must
 * follow the last add or merge, because writeOutput() stores the totalFee it sets. Rows are only
 * appended, so their indexes stay good as the vector grows.
 */
#include "billing/UserTotals.h"

#include <algorithm>
#include <cstring>

#include "billing/BillingError.h"
#include "store/Database.h"

namespace qiv {

namespace {

// The counter columns of output by zone class - 1: sent, received, connected.
const char* const kColumns[3][3] = {{"CheapSent", "CheapRecvd", "CheapConnect"},
                                    {"FreeSent", "FreeRecvd", "FreeConnect"},
                                    {"ExpensiveSent", "ExpensiveRecvd", "ExpensiveConnect"}};

// total += v, unless that leaves 64 bits: then *over names the first column
// that would have.
void addChecked(qint64& total, qint64 v, const char* column, const char** over) {
  // The builtin stores the wrapped sum even when it overflows, so after an error the row's sums
  // are no longer usable.
  if (__builtin_add_overflow(total, v, &total) && !*over) *over = column;
}

// The run's error for a user whose sum of a column leaves 64 bits.
BillingError sumOverflow(const UserTotals& u, const char* column) {
  const QString name = u.nullName ? QStringLiteral("（无用户名）")
                                  : QString::fromUtf8(u.name.data(), qsizetype(u.name.size()));
  return BillingError(QStringLiteral("用户“%1”的 %2 之和超出64位整数范围，计费已停止")
                          .arg(name, QLatin1String(column)));
}

}  // namespace

UserGroups readGroups(Database& db) {
  UserGroups groups;
  Statement gr = db.prepare(QStringLiteral("SELECT name, \"group\" FROM groups ORDER BY rowid"));
  while (gr.step()) {
    if (gr.isNull(0)) continue;
    const auto [p, n] = gr.rawText(0);
    std::optional<QString> group;
    if (!gr.isNull(1)) group = gr.text(1);
    // emplace leaves a name already present as it is, so with the rows in rowid order the first
    // one wins, even when its group is Null.
    groups.emplace(std::string(p, size_t(n)), std::move(group));
  }
  return groups;
}

void UserAccumulator::beginRecord(const char* user, int n) {
  userNull_ = user == nullptr;
  // Only a view: the caller's bytes must stay in place until the last add() of the record. An
  // empty name that is not Null is a user like others.
  user_ = userNull_ ? std::string_view() : std::string_view(user, size_t(n));
  // The user of the record before costs a compare of the names to find.
  userKnown_ = !userNull_ && lastUserRow_ >= 0 && users_[size_t(lastUserRow_)].name == user_;
  if (userKnown_) userRow_ = size_t(lastUserRow_);
}

size_t UserAccumulator::userRow() {
  if (userNull_) {
    // A Null name equals no row: every piece has a row of its own.
    users_.push_back(UserTotals{});
    users_.back().nullName = true;
    return users_.size() - 1;
  }
  if (userKnown_) return userRow_;
  const auto found = rows_.find(user_);
  if (found != rows_.end()) {
    userRow_ = found->second;
    userKnown_ = true;
    lastUserRow_ = qint64(userRow_);
    return userRow_;
  }
  UserTotals row;
  // The row keeps the exact name, but the group is looked up without outer spaces: " bob" and
  // "bob" get two rows, both with the group of "bob".
  row.name.assign(user_);
  std::string_view trimmed = user_;
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  if (groups_) {
    const auto g = groups_->find(trimmed);
    if (g != groups_->end()) row.group = g->second;
  }
  users_.push_back(std::move(row));
  rows_.emplace(std::string(user_), users_.size() - 1);
  userRow_ = users_.size() - 1;
  userKnown_ = true;
  lastUserRow_ = qint64(userRow_);
  return userRow_;
}

// A class outside 1 to 3 adds its fee alone, yet still makes the user's row. The class column is
// checked before its total, so when both overflow the error names, say, CheapSent and not
// TotalSent.
void UserAccumulator::add(qint16 zoneClass, qint64 ms, qint64 sent, qint64 recvd, double fee) {
  UserTotals& row = users_[userRow()];
  row.fee.add(fee);
  if (zoneClass >= 1 && zoneClass <= 3) {
    const int c = zoneClass - 1;
    // A sum beyond 64 bits would be stored wrapped round: the run stops.
    const char* over = nullptr;
    addChecked(row.sent[c], sent, kColumns[c][0], &over);
    addChecked(row.totalSent, sent, "TotalSent", &over);
    addChecked(row.recvd[c], recvd, kColumns[c][1], &over);
    addChecked(row.totalRecvd, recvd, "TotalRecvd", &over);
    addChecked(row.connect[c], ms, kColumns[c][2], &over);
    addChecked(row.totalConnect, ms, "TotalConnect", &over);
    if (over) throw sumOverflow(row, over);
  }
}

size_t UserAccumulator::rowOf(const UserTotals& from) {
  if (from.nullName) {
    beginRecord(nullptr, 0);
  } else {
    beginRecord(from.name.data(), int(from.name.size()));
  }
  return userRow();
}

// Each Null row of the later part is appended as a row of its own. The group of a new name is
// looked up again in this accumulator's groups, not taken from the later one.
void UserAccumulator::merge(UserAccumulator& later) {
  for (const UserTotals& u : later.users_) {
    UserTotals& row = users_[rowOf(u)];
    const char* over = nullptr;
    for (int c = 0; c < 3; ++c) {
      addChecked(row.sent[c], u.sent[c], kColumns[c][0], &over);
      addChecked(row.recvd[c], u.recvd[c], kColumns[c][1], &over);
      addChecked(row.connect[c], u.connect[c], kColumns[c][2], &over);
    }
    addChecked(row.totalSent, u.totalSent, "TotalSent", &over);
    addChecked(row.totalRecvd, u.totalRecvd, "TotalRecvd", &over);
    addChecked(row.totalConnect, u.totalConnect, "TotalConnect", &over);
    if (over) throw sumOverflow(row, over);
    row.fee.merge(u.fee);
  }
  later.users_.clear();
  later.rows_.clear();
  // Without this, the next beginRecord() on the emptied accumulator would index a row that is
  // gone.
  later.lastUserRow_ = -1;
}

void UserAccumulator::finish() {
  for (UserTotals& u : users_) u.totalFee = u.fee.value();
}

void UserAccumulator::writeOutput(Database& db) const {
  Statement ins = db.prepare(QStringLiteral(
      "INSERT INTO output (GroupName, Name, CheapSent, CheapRecvd, CheapConnect, FreeSent, "
      "FreeRecvd, FreeConnect, ExpensiveSent, ExpensiveRecvd, ExpensiveConnect, TotalSent, "
      "TotalRecvd, TotalConnect, TotalFee) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)"));
  for (const UserTotals& u : users_) {
    if (u.group) {
      ins.bindText(1, *u.group);
    } else {
      ins.bindNull(1);
    }
    if (u.nullName) {
      ins.bindNull(2);
    } else {
      ins.bindText(2, QString::fromUtf8(u.name.data(), qsizetype(u.name.size())));
    }
    // The columns follow the INSERT: class c starts at 3 + 3c, so free (c = 1) fills 6 to 8; the
    // totals take 12 to 14 and the fee 15.
    int col = 3;
    for (int c = 0; c < 3; ++c) {
      ins.bindInt64(col++, u.sent[c]);
      ins.bindInt64(col++, u.recvd[c]);
      ins.bindInt64(col++, u.connect[c]);
    }
    ins.bindInt64(col++, u.totalSent);
    ins.bindInt64(col++, u.totalRecvd);
    ins.bindInt64(col++, u.totalConnect);
    ins.bindDouble(col, u.totalFee);
    ins.run();
    ins.reset();
  }
}

}  // namespace qiv
