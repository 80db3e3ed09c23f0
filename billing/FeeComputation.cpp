#include "billing/FeeComputation.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "billing/DateText.h"
#include "billing/FeeFunctions.h"
#include "billing/LogValues.h"
#include "billing/Period.h"
#include "billing/SqliteLogSnapshot.h"
#include "store/Database.h"

namespace qiv {

namespace {

const QString kFailed = QStringLiteral("查询失败");

std::optional<qint32> int32Column(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::nullopt;
  return qint32(sqlite3_column_int64(st, col));
}

// A time of day of TimeZone2 in milliseconds.
std::optional<qint64> zoneTime(Statement& st, int col) {
  if (st.isNull(col)) return std::nullopt;
  const auto [p, n] = st.rawText(col);
  const auto v = dateValueOfText(p, n);
  if (!v) return std::nullopt;
  return TimeToMs(*v);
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
  users_ = UserAccumulator();
  ranges_.clear();
  ranges6_.clear();
  zones_.clear();
  catchAll_ = -1;

  // A range whose bounds cannot be read as addresses holds no address. IPv4
  // and IPv6 ranges are kept apart: a range holds addresses of its own kind
  // only, and one bound of each kind makes a range that holds nothing.
  std::vector<RangeIndex<quint64>::Bounds> bounds;
  std::vector<RangeIndex<unsigned __int128>::Bounds> bounds6;
  const quint64 lowest = *ipKey(QStringView(u"0.0.0.0"));
  const quint64 highest = *ipKey(QStringView(u"255.255.255.255"));
  Statement ip = db_.prepare(
      QStringLiteral("SELECT StartupAddr, EndAddr, Type, SendFee, RecvdFee, TimeFee FROM IPZone2"));
  while (ip.step()) {
    if (ip.isNull(0) || ip.isNull(1)) continue;
    const Range range{
        qint16(int32Column(ip.handle(), 2).value_or(0)), int32Column(ip.handle(), 3).value_or(0),
        int32Column(ip.handle(), 4).value_or(0), int32Column(ip.handle(), 5).value_or(0), nullptr};
    const QString first = ip.text(0);
    const QString last = ip.text(1);
    const auto lo = ipKey(first);
    const auto hi = ipKey(last);
    if (lo && hi) {
      // The expensive class's catch-all row of the configuration also
      // charges the IPv6 addresses that no IPv6 range holds.
      if (catchAll_ < 0 && range.type == 3 && *lo == lowest && *hi == highest) {
        catchAll_ = int(ranges_.size());
      }
      bounds.push_back({*lo, *hi});
      ranges_.push_back(range);
      continue;
    }
    if (lo || hi) continue;
    const auto lo6 = ipv6Key(first);
    const auto hi6 = ipv6Key(last);
    if (!lo6 || !hi6) continue;
    bounds6.push_back({*lo6, *hi6});
    ranges6_.push_back(range);
  }
  rangeIndex_.build(bounds);
  rangeIndex6_.build(bounds6);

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
  for (Range& r : ranges6_) r.zones = &zonesOf(r.type);

  users_.loadGroups(db_);
}

void FeeComputation::copyTables(const FeeComputation& from) {
  users_ = UserAccumulator();
  ranges_ = from.ranges_;
  rangeIndex_ = from.rangeIndex_;
  ranges6_ = from.ranges6_;
  rangeIndex6_ = from.rangeIndex6_;
  catchAll_ = from.catchAll_;
  zones_ = from.zones_;
  // Each range points to the zones of its class in this computation's copy.
  for (Range& r : ranges_) r.zones = &zonesOf(r.type);
  for (Range& r : ranges6_) r.zones = &zonesOf(r.type);
  users_.shareGroups(from.users_);
}

const std::vector<Zone>& FeeComputation::zonesOf(qint16 type) const {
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

bool FeeComputation::FindIPZone(const char* address, int n) {
  const Range* r = nullptr;
  // A full dotted address, as always; otherwise an IPv6 address (one that
  // maps an IPv4 address is that address).
  if (address) {
    if (const auto key = addressKey(address, n)) {
      const int i = rangeIndex_.find(*key);
      if (i >= 0) r = &ranges_[size_t(i)];
    } else if (const auto key6 = ipv6Key(address, n)) {
      if (const auto v4 = mappedIpv4Key(*key6)) {
        const int i = rangeIndex_.find(*v4);
        if (i >= 0) r = &ranges_[size_t(i)];
      } else {
        const int i = rangeIndex6_.find(*key6);
        if (i >= 0) {
          r = &ranges6_[size_t(i)];
        } else if (catchAll_ >= 0) {
          r = &ranges_[size_t(catchAll_)];
        }
      }
    }
  }
  if (r) {
    ctx.ZoneClass = r->type;
    ctx.SendRate = r->sendFee;
    ctx.RecvdRate = r->recvdFee;
    ctx.AddrTimeRate = r->timeFee;
    classZones_ = r->zones;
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
  users_.beginRecord(user, n);
  sent_ = sent;
  recvd_ = recvd;
  bytesPending_ = true;
}

void FeeComputation::ChargeRequest() { chargeRequest(TimeToMs(ctx.LogTime)); }

void FeeComputation::chargeRequest(qint64 tod) {
  splitRequest(ctx.ConnectMs, tod, [this](qint64 length, qint64 end) { ChargePart(length, end); });
}

void FeeComputation::ChargePart(qint64 length, qint64 end) {
  splitPart(*classZones_, length, end, [this](const Zone* zone, qint64 ms) {
    ctx.ZoneTimeFee = zone ? zone->timeFee : 0;
    ctx.ZoneRate = zone ? zone->rate : 0;
    AddUsage(ms);
  });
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
  users_.add(ctx.ZoneClass, ms, sent, recvd, fee);
}

void FeeComputation::writeOutput() {
  users_.finish();
  users_.writeOutput(db_);
}

void FeeComputation::reportNotFound(qint64 times) {
  for (qint64 i = 0; i < times && !ignoreNotFound_; ++i) notFound();
}

UserAccumulator FeeComputation::takeUsers() {
  UserAccumulator taken = std::move(users_);
  users_ = UserAccumulator();
  users_.shareGroups(taken);
  return taken;
}

void FeeComputation::mergeUsers(UserAccumulator& later) { users_.merge(later); }

void FeeComputation::commitResult(const ScanHooks& hooks) {
  replaceResult(db_, hooks.period ? &*hooks.period : nullptr, [this] { writeOutput(); });
}

ScanResult FeeComputation::ScanLog(const ScanHooks& hooks) {
  SqliteLogSnapshot log(db_);
  return ScanLog(log, defaultConnections(), hooks);
}

ScanResult FeeComputation::ScanLog(LogSnapshot& log, int connections, const ScanHooks& hooks) {
  loadTables();
  // Errors of the hooks are the caller's and end the run as they are.
  std::exception_ptr hookError;
  ScanHooks guarded = hooks;
  if (hooks.progress) {
    guarded.progress = [&](qint64 read, qint64 total) {
      try {
        hooks.progress(read, total);
      } catch (...) {
        hookError = std::current_exception();
        throw;
      }
    };
  }
  // Only a failure while the pieces are read is tried again: what fails
  // before or after (the lock of the result, its commit) fails in turn too.
  bool piecesFailed = false;
  try {
    return scanPieces(log, std::max(1, connections), guarded, &piecesFailed);
  } catch (...) {
    log.close();
    if (hookError || !piecesFailed) throw;
  }
  // Read again in turn: tables and users as at the start.
  loadTables();
  return scanPieces(log, 1, guarded, &piecesFailed);
}

ScanResult FeeComputation::scanPieces(LogSnapshot& log, int connections, const ScanHooks& hooks,
                                      bool* piecesFailed) {
  ScanResult result;
  log.open(period_, LogSnapshot::Rows::Charged, connections);
  if (log.empty()) {
    log.close();
    // An empty log still empties output, and the period is saved.
    commitResult(hooks);
    prompter_.message(QStringLiteral("记录文件为空"), kFailed);
    return result;
  }
  // Each connection charges with a computation of its own, whose records
  // in no range are only counted here and told once the pieces are merged;
  // each piece's users are kept apart and merged in table order as soon as
  // the pieces before it are, so that only the pieces read ahead wait.
  const int n = log.connections();
  const int pieces = log.pieces();
  std::vector<SilentPrompter> prompters(static_cast<size_t>(n));
  std::vector<std::unique_ptr<FeeComputation>> charging;
  std::vector<std::atomic<qint64>> read(static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) {
    charging.push_back(std::make_unique<FeeComputation>(db_, period_, prompters[size_t(c)]));
    charging.back()->copyTables(*this);
  }
  std::mutex merging;
  std::map<int, std::pair<ScanResult, UserAccumulator>> waiting;
  int nextMerged = 0;
  const auto merge = [&](int p, ScanResult counts, UserAccumulator users) {
    const std::lock_guard lock(merging);
    waiting.emplace(p, std::make_pair(counts, std::move(users)));
    for (auto it = waiting.begin(); it != waiting.end() && it->first == nextMerged;
         it = waiting.erase(it), ++nextMerged) {
      const ScanResult& r = it->second.first;
      result.read += r.read;
      result.matched += r.matched;
      result.skipped += r.skipped;
      result.notFound += r.notFound;
      users_.merge(it->second.second);
    }
  };
  std::atomic<int> done{0};
  const auto tell = [&] {
    if (!hooks.progress) return;
    qint64 sum = 0;
    for (const auto& r : read) sum += r.load();
    // About how many records there are, from the pieces read so far.
    const int d = done.load();
    hooks.progress(sum, std::max(sum, sum * pieces / std::max(d, 1)));
  };
  try {
    runPieces(
        log,
        [&](int p, int c) {
          const std::unique_ptr<LogSource> source = log.piece(c, p);
          ScanHooks partHooks;
          const qint64 before = read[size_t(c)];
          partHooks.progress = [&, c, before](qint64 n, qint64) {
            read[size_t(c)] = before + n;
            if (c == 0) tell();
          };
          ScanResult counts;
          charging[size_t(c)]->chargeRecords(*source, 0, counts, partHooks);
          merge(p, counts, charging[size_t(c)]->takeUsers());
          ++done;
        },
        tell);
  } catch (...) {
    *piecesFailed = n > 1;
    throw;
  }
  log.close();
  charging.clear();
  result.parts = n;
  if (hooks.progress) hooks.progress(result.read, result.read);
  reportNotFound(result.notFound);
  finishScan(result, hooks);
  return result;
}

void FeeComputation::chargeRecords(LogSource& source, qint64 total, ScanResult& result,
                                   const ScanHooks& hooks) {
  LogRecord rec;
  DateReader dates;
  while (source.next(rec)) {
    ++result.read;
    if (hooks.progress && (result.read & 0x3fff) == 0) hooks.progress(result.read, total);

    double date = 0;
    double time = 0;
    qint64 tod = 0;
    if (!dates.read(rec.date, &date) || !logTime(rec.time.text, rec.time.size, &time, &tod)) {
      ++result.skipped;
      continue;
    }
    const double key = periodKey(date, time);
    if (!(period_.start < key && key < period_.end)) continue;

    const auto connect = connectMs(rec.connect);
    const auto sent = byteCount(rec.sent);
    const auto recvd = byteCount(rec.recvd);
    if (!connect || !sent || !recvd || rec.address.isNull()) {
      ++result.skipped;
      continue;
    }

    ++result.matched;
    if (!FindIPZone(rec.address.text, rec.address.size)) {
      ++result.notFound;
      continue;
    }
    ctx.ConnectMs = *connect;
    ctx.LogTime = time;
    // A Null name has no text; an empty name has an empty one.
    beginRecord(rec.user.isNull() ? nullptr : rec.user.text, rec.user.size, *sent, *recvd);
    chargeRequest(tod);
  }
  if (hooks.progress) hooks.progress(result.read, std::max(total, result.read));
}

void FeeComputation::finishScan(ScanResult& result, const ScanHooks& hooks) {
  commitResult(hooks);
  result.users = qint64(users().size());
  for (const UserTotals& u : users()) result.totalFee += u.totalFee;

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
}

}  // namespace qiv
