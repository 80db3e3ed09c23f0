#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "billing/ExactSum.h"

namespace qiv {

class Database;

// One user's row of output, in the order rows are first charged.
struct UserTotals {
  std::string name;  // UTF-8, as logged
  bool nullName = false;
  std::optional<QString> group;
  // Indexed by zone class - 1: cheap, free, expensive.
  qint64 sent[3] = {0, 0, 0};
  qint64 recvd[3] = {0, 0, 0};
  qint64 connect[3] = {0, 0, 0};
  qint64 totalSent = 0;
  qint64 totalRecvd = 0;
  qint64 totalConnect = 0;
  // The fees of the pieces, summed exactly; totalFee is its value, set by
  // UserAccumulator::finish. An exact sum does not depend on the order of
  // the pieces, so a run read in parts and merged gives the same fee.
  ExactSum fee;
  double totalFee = 0;
};

// The hash of user names. FNV-1a, inline: a user name is short and is
// looked up for nearly every record, where the library's out-of-line hash
// costs more than the find.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    quint64 h = 14695981039346656037ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return size_t(h);
  }
};

// The group of each name of groups: the first row of a name, in table
// order, gives it.
using UserGroups =
    std::unordered_map<std::string, std::optional<QString>, NameHash, std::equal_to<>>;
UserGroups readGroups(Database& db);

// The per-user accumulation of a billing run: the charged pieces summed per
// user name (exact bytes; a Null name gets a row per piece), each user with
// the group of its name, written to output in the order first charged.
class UserAccumulator {
 public:
  // No groups: every user's group is Null.
  UserAccumulator() = default;
  explicit UserAccumulator(std::shared_ptr<const UserGroups> groups) : groups_(std::move(groups)) {}

  // The user of the next pieces (nullptr: a Null name).
  void beginRecord(const char* user, int n);
  // Adds a piece of the current record: its fee, and for the classes 1 to 3
  // (zoneClass) its bytes and milliseconds. Throws BillingError, naming the
  // user and the column, when a sum would leave 64 bits.
  void add(qint16 zoneClass, qint64 ms, qint64 sent, qint64 recvd, double fee);
  // Adds the users of a later part of the same log, in their order: each
  // user's sums go to the row of the same name, a new name gets a row after
  // the others. Merged in log order, the rows and their order are those of
  // charging the whole log with one accumulator.
  void merge(UserAccumulator& later);
  // Sets every row's totalFee from its exact sum.
  void finish();
  // Writes the users' rows to output, inside the caller's transaction (the
  // one that empties output first, see replaceResult).
  void writeOutput(Database& db) const;

  const std::vector<UserTotals>& users() const { return users_; }

 private:
  size_t userRow();
  // The row of a name (adding it when new), for merging.
  size_t rowOf(const UserTotals& from);

  std::shared_ptr<const UserGroups> groups_;
  std::vector<UserTotals> users_;
  // The users' rows by exact name; the Null rows are not in it.
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> rows_;
  // The row of the record before, tried first: a user's requests come in runs.
  qint64 lastUserRow_ = -1;

  // The record being charged.
  std::string_view user_;
  bool userNull_ = false;
  size_t userRow_ = 0;
  bool userKnown_ = false;
};

}  // namespace qiv
