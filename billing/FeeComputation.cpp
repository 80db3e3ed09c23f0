#include "billing/FeeComputation.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "billing/DateText.h"
#include "billing/FeeFunctions.h"
#include "store/Database.h"

namespace qiv {

namespace {

const QString kFailed = QStringLiteral("查询失败");

// Longer than this cannot be a real connection; such a record is unreadable.
constexpr qint64 kMaxConnectMs = 36'500 * FeeComputation::kDayMs;

std::optional<qint32> int32Column(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::nullopt;
  return qint32(sqlite3_column_int64(st, col));
}

// The per-record readers take the column's value, fetched once per column:
// the connection is used by one thread only (it is opened without a mutex),
// and every further sqlite3_column_* call on the same column would only look
// the value up again.

// A whole number of a log column: integers as they are, texts as typed
// numbers, reals only when whole.
std::optional<qint64> wholeColumn(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return sqlite3_value_int64(v);
    case SQLITE_FLOAT: {
      const double d = sqlite3_value_double(v);
      if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e18) return std::nullopt;
      return qint64(d);
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      return ByteValue(p, sqlite3_value_bytes(v));
    }
    default:
      return std::nullopt;
  }
}

// The connection time of a record: any number not below 0, made whole as a
// conversion to an integer does (to the nearest, halves to even).
std::optional<qint64> processingTime(sqlite3_value* value) {
  double v = 0;
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      return sqlite3_value_int64(value);
    case SQLITE_FLOAT:
      v = sqlite3_value_double(value);
      break;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
      int n = sqlite3_value_bytes(value);
      if (n == 1 && p[0] == '-') return std::nullopt;
      if (const auto whole = ByteValue(p, n)) return whole;
      while (n > 0 && (*p == ' ' || *p == '\t')) ++p, --n;
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
      const auto [end, ec] = std::from_chars(p, p + n, v);
      if (ec != std::errc() || end != p + n) return std::nullopt;
      break;
    }
    default:
      return std::nullopt;
  }
  if (!std::isfinite(v) || v < 0 || v > 9.0e18) return std::nullopt;
  return qint64(std::nearbyint(v));
}

// The text of a column value (nullptr for Null) and its length in bytes.
const char* textOf(sqlite3_value* v, int* n) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  *n = p ? sqlite3_value_bytes(v) : 0;
  return p;
}

// A log date as a date value; the storage form is read in place.
bool logDate(const char* p, int n, double* value) {
  if (!p) return false;
  int days = 0;
  if (parseStoredDate(p, n, &days)) {
    *value = double(days);
    return true;
  }
  const auto d = dateValueOfText(p, n);
  if (!d) return false;
  *value = *d;
  return true;
}

// A log time as a date value, with its time of day in milliseconds. For the
// storage form the milliseconds come straight from the seconds: TimeToMs of
// s / 86400.0 is s * 1000 for every second of the day, so this is what the
// conversion back would give.
bool logTime(const char* p, int n, double* value, qint64* tod) {
  if (!p) return false;
  int secs = 0;
  if (parseStoredTime(p, n, &secs)) {
    *value = secs / 86400.0;
    *tod = qint64(secs) * 1000;
    return true;
  }
  const auto d = dateValueOfText(p, n);
  if (!d) return false;
  *value = *d;
  *tod = TimeToMs(*d);
  return true;
}

// A time of day of TimeZone2 in milliseconds.
std::optional<qint64> zoneTime(Statement& st, int col) {
  if (st.isNull(col)) return std::nullopt;
  const auto [p, n] = st.rawText(col);
  const auto v = dateValueOfText(p, n);
  if (!v) return std::nullopt;
  return TimeToMs(*v);
}

// A quick hash of a user name: eight bytes at a time.
quint64 nameHash(std::string_view s) {
  quint64 h = 0x9e3779b97f4a7c15ULL ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    quint64 w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  // The last bytes without a call to memcpy: loads that may overlap bytes
  // already mixed, which only changes the hash, not which names are equal.
  const char* p = s.data();
  const size_t n = s.size();
  quint64 w = 0;
  if (i < n) {
    if (n >= 8) {
      std::memcpy(&w, p + n - 8, 8);
    } else if (n >= 4) {
      quint32 a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      w = quint64(a) << 32 | b;
    } else {
      w = quint64(quint8(p[0])) << 16 | quint64(quint8(p[n / 2])) << 8 | quint8(p[n - 1]);
    }
  }
  // The final mix of MurmurHash3, so that the low bits depend on every byte.
  h ^= w;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

// rate x bytes in 64 bits; beyond that in double precision.
double bytesTimesRate(qint32 rate, qint64 bytes) {
  qint64 product = 0;
  if (__builtin_mul_overflow(qint64(rate), bytes, &product)) return double(rate) * double(bytes);
  return double(product);
}

}  // namespace

FeeComputation::FeeComputation(Database& db, PeriodKeys period, Prompter& prompter)
    : db_(db), period_(period), prompter_(prompter) {}

void FeeComputation::loadTables() {
  ranges_.clear();
  zones_.clear();
  groups_.clear();

  // A range whose bounds cannot be read as addresses holds no address.
  Statement ip = db_.prepare(
      QStringLiteral("SELECT StartupAddr, EndAddr, Type, SendFee, RecvdFee, TimeFee FROM IPZone2"));
  while (ip.step()) {
    if (ip.isNull(0) || ip.isNull(1)) continue;
    const auto lo = ipKey(ip.text(0));
    const auto hi = ipKey(ip.text(1));
    if (!lo || !hi) continue;
    ranges_.push_back({*lo, *hi, qint16(int32Column(ip.handle(), 2).value_or(0)),
                       int32Column(ip.handle(), 3).value_or(0),
                       int32Column(ip.handle(), 4).value_or(0),
                       int32Column(ip.handle(), 5).value_or(0), nullptr});
  }

  indexRanges();

  // A zone without a class or whose times cannot be read never qualifies,
  // nor does one that ends before it starts.
  Statement tz = db_.prepare(
      QStringLiteral("SELECT StartupTime, EndTime, TimeFee, Rate, Type FROM TimeZone2"));
  while (tz.step()) {
    if (tz.isNull(4)) continue;
    const auto start = zoneTime(tz, 0);
    const auto end = zoneTime(tz, 1);
    if (!start || !end || *start > *end) continue;
    zones_[qint16(tz.int64(4))].push_back({*start, *end, int32Column(tz.handle(), 2).value_or(0),
                                           int32Column(tz.handle(), 3).value_or(0)});
  }

  for (Range& r : ranges_) r.zones = &zonesOf(r.type);

  // The first row of a name, in table order, gives its group.
  Statement gr = db_.prepare(QStringLiteral("SELECT name, \"group\" FROM groups ORDER BY rowid"));
  while (gr.step()) {
    if (gr.isNull(0)) continue;
    const auto [p, n] = gr.rawText(0);
    std::optional<QString> group;
    if (!gr.isNull(1)) group = gr.text(1);
    groups_.emplace(std::string(p, size_t(n)), std::move(group));
  }
}

void FeeComputation::indexRanges() {
  segmentStart_.assign(1, 0);
  for (const Range& r : ranges_) {
    segmentStart_.push_back(r.lo);
    if (r.hi < ~quint64(0)) segmentStart_.push_back(r.hi + 1);
  }
  std::sort(segmentStart_.begin(), segmentStart_.end());
  segmentStart_.erase(std::unique(segmentStart_.begin(), segmentStart_.end()), segmentStart_.end());
  // Every address of a piece lies in the same ranges as its first one.
  segmentRange_.assign(segmentStart_.size(), -1);
  lastPieceFirst_ = 1;  // none
  lastPieceLast_ = 0;
  for (size_t s = 0; s < segmentStart_.size(); ++s) {
    const quint64 a = segmentStart_[s];
    for (size_t i = 0; i < ranges_.size(); ++i) {
      if (ranges_[i].lo <= a && a <= ranges_[i].hi) {
        segmentRange_[s] = int(i);
        break;
      }
    }
  }
}

const std::vector<FeeComputation::Zone>& FeeComputation::zonesOf(qint16 type) const {
  const auto it = zones_.find(type);
  return it == zones_.end() ? noZones_ : it->second;
}

void FeeComputation::notFound() {
  if (ignoreNotFound_) return;
  const int chosen =
      prompter_.choose(QStringLiteral("此记录的IP地址不在数据库中。"), kFailed,
                       Prompter::Icon::None, {QStringLiteral("确定"), QStringLiteral("全部忽略")});
  if (chosen == 1) ignoreNotFound_ = true;
}

int FeeComputation::rangeOf(const char* address, int n) {
  // Only a full dotted address can lie in a range.
  const auto key = addressKey(address, n);
  if (!key) return -1;
  if (lastPieceFirst_ <= *key && *key <= lastPieceLast_) return lastPieceRange_;
  // The last piece that starts at or before the key; the first starts at 0.
  // Without branches: the comparisons go either way at random.
  const quint64* piece = segmentStart_.data();
  size_t len = segmentStart_.size();
  while (len > 1) {
    const size_t half = len / 2;
    piece = piece[half] <= *key ? piece + half : piece;
    len -= half;
  }
  const size_t s = size_t(piece - segmentStart_.data());
  lastPieceFirst_ = *piece;
  lastPieceLast_ = s + 1 < segmentStart_.size() ? segmentStart_[s + 1] - 1 : ~quint64(0);
  lastPieceRange_ = segmentRange_[s];
  return lastPieceRange_;
}

bool FeeComputation::FindIPZone(const char* address, int n) {
  const int i = address ? rangeOf(address, n) : -1;
  if (i >= 0) {
    const Range& r = ranges_[size_t(i)];
    ctx.ZoneClass = r.type;
    ctx.SendRate = r.sendFee;
    ctx.RecvdRate = r.recvdFee;
    ctx.AddrTimeRate = r.timeFee;
    classZones_ = r.zones;
    return true;
  }
  notFound();
  return false;
}

bool FeeComputation::FindIPZone(const QString& address) {
  const QByteArray utf8 = address.toUtf8();
  return FindIPZone(address.isNull() ? nullptr : utf8.constData(), int(utf8.size()));
}

void FeeComputation::beginRecord(const char* user, int n, qint64 sent, qint64 recvd) {
  userNull_ = user == nullptr;
  user_ = userNull_ ? std::string_view() : std::string_view(user, size_t(n));
  // The user of the record before costs a compare of the names to find.
  userKnown_ = !userNull_ && lastUserRow_ >= 0 && users_[size_t(lastUserRow_)].name == user_;
  if (userKnown_) userRow_ = size_t(lastUserRow_);
  sent_ = sent;
  recvd_ = recvd;
  bytesPending_ = true;
}

void FeeComputation::ChargeRequest() { chargeRequest(TimeToMs(ctx.LogTime)); }

void FeeComputation::chargeRequest(qint64 tod) {
  qint64 ms = ctx.ConnectMs;
  // Whole days first, each a piece that ends at 24:00.
  if (ms > kDayMs) {
    const qint64 days = ms / kDayMs;
    for (qint64 i = 0; i < days; ++i) ChargePart(kDayMs, kDayMs);
    ms -= days * kDayMs;
  }
  if (ms > tod) {
    // Began before midnight: the part before it, then the part after.
    ChargePart(ms - tod, kDayMs);
    ChargePart(tod, tod);
  } else {
    ChargePart(ms, tod);
  }
}

void FeeComputation::ChargePart(qint64 length, qint64 end) {
  const std::vector<Zone>& zones = *classZones_;
  for (;;) {
    const qint64 start = end - length;
    // The last zone that holds the start wins.
    const Zone* zone = nullptr;
    for (const Zone& z : zones) {
      if (z.startMs <= start && start <= z.endMs) zone = &z;
    }
    // The next zone that starts inside the piece, or its end. A zone that
    // ends at the start leaves a gap only when no zone goes on past it;
    // otherwise the rest is that zone's.
    qint64 next = end;
    if (!zone || zone->endMs <= start) {
      bool goesOn = false;
      for (const Zone& z : zones) goesOn = goesOn || (z.startMs <= start && start < z.endMs);
      for (const Zone& z : zones) {
        if (!goesOn && z.startMs > start && z.startMs < next) next = z.startMs;
      }
    }
    if (!zone || (zone->endMs <= start && next < end)) {
      // A gap, also the one right after the end of a zone: up to the next
      // zone's start at no zone fee.
      ctx.ZoneTimeFee = 0;
      ctx.ZoneRate = 0;
      AddUsage(next - start);
      if (next >= end) return;
      length = end - next;
      continue;
    }
    ctx.ZoneTimeFee = zone->timeFee;
    ctx.ZoneRate = zone->rate;
    // The piece ends inside the zone, or the zone ends where the piece
    // starts (its last second, or a shared boundary) and no other zone
    // starts before the piece ends: the rest is the zone's.
    if (end <= zone->endMs || zone->endMs <= start) {
      AddUsage(length);
      return;
    }
    AddUsage(zone->endMs - start);
    length = end - zone->endMs;
  }
}

void FeeComputation::growUserIndex() {
  std::vector<UserSlot> table(std::max<size_t>(1024, userSlots_.size() * 2), UserSlot{0, -1});
  const size_t mask = table.size() - 1;
  for (const UserSlot& u : userSlots_) {
    if (u.row < 0) continue;
    size_t i = u.hash & mask;
    while (table[i].row >= 0) i = (i + 1) & mask;
    table[i] = u;
  }
  userSlots_ = std::move(table);
}

size_t FeeComputation::userRow() {
  if (userNull_) {
    // A Null name equals no row: every piece has a row of its own.
    users_.push_back(UserTotals{});
    users_.back().nullName = true;
    return users_.size() - 1;
  }
  if (userKnown_) return userRow_;
  // Kept at most half full; the Null rows are not in it.
  if (userSlots_.empty() || userIndex_ * 2 >= userSlots_.size()) growUserIndex();
  const quint64 h = nameHash(user_);
  const size_t mask = userSlots_.size() - 1;
  size_t i = h & mask;
  while (userSlots_[i].row >= 0) {
    const UserSlot& slot = userSlots_[i];
    if (slot.hash == h && users_[size_t(slot.row)].name == user_) {
      userRow_ = size_t(slot.row);
      userKnown_ = true;
      lastUserRow_ = slot.row;
      return userRow_;
    }
    i = (i + 1) & mask;
  }
  UserTotals row;
  row.name.assign(user_);
  std::string_view trimmed = user_;
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  const auto g = groups_.find(trimmed);
  if (g != groups_.end()) row.group = g->second;
  users_.push_back(std::move(row));
  userSlots_[i] = UserSlot{h, qint64(users_.size() - 1)};
  ++userIndex_;
  userRow_ = users_.size() - 1;
  userKnown_ = true;
  lastUserRow_ = qint64(userRow_);
  return userRow_;
}

void FeeComputation::AddUsage(qint64 ms) {
  if (onPiece) onPiece(ms);
  // The bytes of a request, and their fees, go with its first piece only.
  const qint64 sent = bytesPending_ ? sent_ : 0;
  const qint64 recvd = bytesPending_ ? recvd_ : 0;
  bytesPending_ = false;
  const double secs = ms / 1000.0;
  const double timeFee = (secs * ctx.AddrTimeRate + secs * ctx.ZoneTimeFee * ctx.ZoneRate) / 3600;
  // Without bytes the byte terms are 0 and leave the sum as it is.
  const double fee = sent == 0 && recvd == 0
                         ? timeFee
                         : bytesTimesRate(ctx.RecvdRate, recvd) / 1000000 +
                               bytesTimesRate(ctx.SendRate, sent) / 1000000 + timeFee;

  UserTotals& row = users_[userRow()];
  row.totalFee += fee;
  if (ctx.ZoneClass >= 1 && ctx.ZoneClass <= 3) {
    const int c = ctx.ZoneClass - 1;
    row.sent[c] += sent;
    row.totalSent += sent;
    row.recvd[c] += recvd;
    row.totalRecvd += recvd;
    row.connect[c] += ms;
    row.totalConnect += ms;
  }
}

void FeeComputation::writeOutput() {
  Transaction tx(db_);
  Statement ins = db_.prepare(QStringLiteral(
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
  tx.commit();
}

ScanResult FeeComputation::ScanLog(const ScanHooks& hooks) {
  ScanResult result;
  loadTables();

  qint64 total = 0;
  try {
    Statement count = db_.prepare(QStringLiteral("SELECT max(rowid) FROM proxy"));
    if (count.step()) total = count.int64(0);
  } catch (const DbError&) {
    // Not a rowid table: the progress has no total.
  }

  Statement log = db_.prepare(QStringLiteral(
      "SELECT logdate, logtime, clientusername, DestHostIP, Processingtime, bytessent, "
      "bytesrecvd FROM proxy WHERE Denied IS NOT 1"));  // what Squid denied is never charged
  sqlite3_stmt* st = log.handle();
  if (!log.step()) {
    prompter_.message(QStringLiteral("记录文件为空"), kFailed);
    return result;
  }

  char lastDay[10];
  double lastDayValue = 0;
  bool haveLastDay = false;
  do {
    ++result.read;
    if (hooks.progress && (result.read & 0x3fff) == 0) hooks.progress(result.read, total);

    // Records come day by day: the day of the record before is kept.
    int dayLen = 0;
    const char* day = textOf(sqlite3_column_value(st, 0), &dayLen);
    double date = 0;
    bool dateOk = false;
    if (haveLastDay && dayLen == 10 && std::memcmp(day, lastDay, 10) == 0) {
      date = lastDayValue;
      dateOk = true;
    } else if (logDate(day, dayLen, &date)) {
      dateOk = true;
      haveLastDay = dayLen == 10;
      if (haveLastDay) {
        std::memcpy(lastDay, day, 10);
        lastDayValue = date;
      }
    }
    int timeLen = 0;
    const char* timeText = textOf(sqlite3_column_value(st, 1), &timeLen);
    double time = 0;
    qint64 tod = 0;
    if (!dateOk || !logTime(timeText, timeLen, &time, &tod)) {
      ++result.skipped;
      continue;
    }
    const double key = periodKey(date, time);
    if (!(period_.start < key && key < period_.end)) continue;

    const auto connect = processingTime(sqlite3_column_value(st, 4));
    const auto sent = wholeColumn(sqlite3_column_value(st, 5));
    const auto recvd = wholeColumn(sqlite3_column_value(st, 6));
    int addrLen = 0;
    const char* addr = textOf(sqlite3_column_value(st, 3), &addrLen);
    if (!connect || *connect < 0 || *connect > kMaxConnectMs || !sent || !recvd || !addr) {
      ++result.skipped;
      continue;
    }

    ++result.matched;
    if (!FindIPZone(addr, addrLen)) {
      ++result.notFound;
      continue;
    }
    ctx.ConnectMs = *connect;
    ctx.LogTime = time;
    // A Null name has no text; an empty name has an empty one.
    int userLen = 0;
    const char* user = textOf(sqlite3_column_value(st, 2), &userLen);
    beginRecord(user, userLen, *sent, *recvd);
    chargeRequest(tod);
  } while (log.step());
  if (hooks.progress) hooks.progress(result.read, std::max(total, result.read));

  writeOutput();
  result.users = qint64(users_.size());
  for (const UserTotals& u : users_) result.totalFee += u.totalFee;

  if (result.skipped > 0) {
    prompter_.message(QStringLiteral("有%1条记录无法读取，未计费。").arg(result.skipped), kFailed);
  }
  if (hooks.scanDone) hooks.scanDone();
  if (result.matched == 0) {
    result.outcome = ScanResult::Outcome::NoMatch;
    prompter_.message(QStringLiteral("没有合乎条件的记录"), kFailed);
  } else {
    result.outcome = ScanResult::Outcome::Matched;
  }
  return result;
}

}  // namespace qiv
