#include "logstore/PgLogSnapshot.h"

#include <QDate>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <thread>

#include "logstore/PgConnection.h"
#include "logstore/PgImportLock.h"
#include "logstore/PgLogCursor.h"

namespace qiv {

namespace {

const QDate kDateZero(1899, 12, 30);
// PostgreSQL's dates and ours share years 1 to 9999; outside them nothing is billed.
const qint64 kFirstDay = kDateZero.daysTo(QDate(1, 1, 1));
const qint64 kLastDay = kDateZero.daysTo(QDate(9999, 12, 31));
constexpr qint64 kDaySecs = 86400;
// The connections are the run's workers: a piece is read by one server
// process, not shared out again among parallel workers of the server.
const QString kOwnWorkers = QStringLiteral("SET LOCAL max_parallel_workers_per_gather = 0");

QString dayText(qint64 day) { return kDateZero.addDays(day).toString(Qt::ISODate); }

QString timeText(qint64 secs) {
  return QStringLiteral("%1:%2:%3")
      .arg(secs / 3600, 2, 10, QChar('0'))
      .arg(secs / 60 % 60, 2, 10, QChar('0'))
      .arg(secs % 60, 2, 10, QChar('0'));
}

// A day and second of the day as SQL; numbers of our own, never outside text.
QString instant(qint64 day, const QString& time) {
  return QStringLiteral("(DATE '%1', TIME '%2')").arg(dayText(day), time);
}

// A piece's rows: read one after the other, the pieces' conditions on id
// leave out no row and give none twice, whatever the cuts are.
class PieceCursor final : public LogSource {
 public:
  explicit PieceCursor(PgLogCursor& s) : s_(s) {}
  bool next(LogRecord& record) override { return s_.next(record); }

 private:
  PgLogCursor& s_;
};

}  // namespace

PgLogSnapshot::Period PgLogSnapshot::periodConditions(const PeriodKeys& period) {
  // A record's key is its day x 24 plus the fraction of the day (0 to 1, with
  // 24:00:00), and the run charges start < key < end. The first day that can
  // hold one has day x 24 + 1 > start, the last day x 24 < end. On those two
  // days the times are bounded too, a second wider than the keys say: the run
  // judges every record again.
  Period out;
  if (!(period.start < period.end)) return out;
  const double first = std::floor((period.start - 1) / 24) + 1;
  const double last = std::ceil(period.end / 24) - 1;
  if (!(first <= last) || first > double(kLastDay) || last < double(kFirstDay)) return out;
  const qint64 d1 = std::max(kFirstDay, qint64(first));
  const qint64 d2 = std::min(kLastDay, qint64(last));
  const double from = (period.start - 24 * double(d1)) * double(kDaySecs);
  const double to = (period.end - 24 * double(d2)) * double(kDaySecs);
  const QString t1 =
      from > 1 ? timeText(std::min(kDaySecs, qint64(std::floor(from)) - 1)) : QString();
  const QString t2 = to < double(kDaySecs) - 1
                         ? timeText(std::max<qint64>(0, qint64(std::ceil(to)) + 1))
                         : QString();
  out.days =
      QStringLiteral("logdate >= DATE '%1' AND logdate <= DATE '%2'").arg(dayText(d1), dayText(d2));
  // For a walk in the order of the day and time index: its bounds.
  out.ordered = out.days;
  if (!t1.isEmpty()) out.ordered += QStringLiteral(" AND (logdate, logtime) >= ") + instant(d1, t1);
  if (!t2.isEmpty()) out.ordered += QStringLiteral(" AND (logdate, logtime) <= ") + instant(d2, t2);
  // For the pieces: written so that the planner can tell from its
  // statistics how many rows the times leave, and pick the index that fits:
  // one day with its times, or the days with the first day's part, the whole
  // days and the last day's part.
  if (d1 == d2) {
    QString sql = QStringLiteral("logdate = DATE '%1'").arg(dayText(d1));
    if (!t1.isEmpty()) sql += QStringLiteral(" AND logtime >= TIME '%1'").arg(t1);
    if (!t2.isEmpty()) sql += QStringLiteral(" AND logtime <= TIME '%1'").arg(t2);
    out.rows = sql;
    return out;
  }
  QString sql =
      QStringLiteral("logdate >= DATE '%1' AND logdate <= DATE '%2'").arg(dayText(d1), dayText(d2));
  if (t1.isEmpty() && t2.isEmpty()) {
    out.rows = sql;
    return out;
  }
  QStringList parts;
  if (!t1.isEmpty()) {
    parts << QStringLiteral("(logdate = DATE '%1' AND logtime >= TIME '%2')").arg(dayText(d1), t1);
  }
  const qint64 whole1 = t1.isEmpty() ? d1 : d1 + 1;
  const qint64 whole2 = t2.isEmpty() ? d2 : d2 - 1;
  if (whole1 <= whole2) {
    parts << QStringLiteral("(logdate >= DATE '%1' AND logdate <= DATE '%2')")
                 .arg(dayText(whole1), dayText(whole2));
  }
  if (!t2.isEmpty()) {
    parts << QStringLiteral("(logdate = DATE '%1' AND logtime <= TIME '%2')").arg(dayText(d2), t2);
  }
  out.rows = sql + QStringLiteral(" AND (") + parts.join(QStringLiteral(" OR ")) + QLatin1Char(')');
  return out;
}

PgLogSnapshot::PgLogSnapshot(PgConnection& first) : first_(first) { reading_.resize(1); }

PgLogSnapshot::~PgLogSnapshot() {
  try {
    close();
  } catch (const LogStoreError&) {
    // The connections go with the reader all the same.
  }
}

void PgLogSnapshot::open(const PeriodKeys& period, Rows rows, int connections) {
  close();
  rows_ = rows;
  PgConnection& first = first_;
  PgImportLock::waitShared(first);
  QString snapshot;
  try {
    first.exec(
        QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; %1").arg(kOwnWorkers));
    inSnapshot_ = true;
    snapshot = first.exec(QStringLiteral("SELECT pg_export_snapshot()")).text(0, 0);
    PgImportLock::releaseShared(first);
  } catch (const LogStoreError&) {
    try {
      PgImportLock::releaseShared(first);
    } catch (const LogStoreError&) {
      // Gone with the connection.
    }
    throw;
  }
  // Spliced into SET TRANSACTION, which takes no parameters.
  static const QRegularExpression kSnapshotName(QStringLiteral("^[0-9A-F-]+$"));
  if (!kSnapshotName.match(snapshot).hasMatch()) {
    throw LogStoreError(QStringLiteral("log store %1: the server named its snapshot \"%2\"")
                            .arg(first.storeName(), snapshot));
  }

  const Period p = periodConditions(period);
  condition_ = p.rows;
  ordered_ = p.ordered;
  dayRange_ = p.days;
  if (condition_.isEmpty()) return;
  plan(connections > 1 ? 4 * connections : 1);

  // The other connections are opened side by side: each costs the server a
  // process start.
  const int wanted = std::min(connections, pieces_);
  std::vector<std::unique_ptr<PgConnection>> more(size_t(std::max(0, wanted - 1)));
  std::vector<std::thread> opening;
  opening.reserve(more.size());
  for (auto& m : more) {
    opening.emplace_back([&m, &snapshot, this] {
      try {
        auto c = std::make_unique<PgConnection>(first_.openAnother());
        c->exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; "
                               "SET TRANSACTION SNAPSHOT '%1'; %2")
                    .arg(snapshot, kOwnWorkers));
        m = std::move(c);
      } catch (const LogStoreError&) {
        // The server takes no more connections (or this one failed): the
        // run goes on with those it has.
      }
    });
  }
  for (std::thread& t : opening) t.join();
  for (auto& m : more) {
    if (m) more_.push_back(std::move(m));
  }
  reading_.resize(more_.size() + 1);
}

void PgLogSnapshot::plan(int count) {
  PgConnection& c = first_;
  // The first and the last id of every day that holds a row (the days found
  // one after the other through the index), so that no piece is open at
  // either end: the rows below the first id or above the last are none of
  // the period's. On days not wholly in the period they are wider than its
  // rows' ids, never narrower.
  const QString bound = QStringLiteral(
      "(WITH RECURSIVE days(d) AS (SELECT %1(logdate) FROM qiv.proxy WHERE %3 UNION ALL "
      "SELECT (SELECT %1(logdate) FROM qiv.proxy WHERE logdate %2 days.d AND %3) FROM days "
      "WHERE days.d IS NOT NULL) SELECT %1((SELECT %1(id) FROM qiv.proxy p WHERE p.logdate = "
      "days.d)) FROM days WHERE d IS NOT NULL)");
  const PgResult ids =
      c.exec(QStringLiteral("SELECT %1, %2")
                 .arg(bound.arg(QLatin1String("min"), QLatin1String(">"), dayRange_),
                      bound.arg(QLatin1String("max"), QLatin1String("<"), dayRange_)));
  if (ids.rows() == 0 || ids.isNull(0, 0) || ids.isNull(0, 1)) return;
  firstId_ = ids.int64(0, 0);
  lastId_ = ids.int64(0, 1);
  pieces_ = 1;
  if (count <= 1) return;

  // The first and last instant of the period's rows, then the id of the first
  // row at or after each of count - 1 instants spread evenly between them.
  // The arithmetic is over seconds, never over ids: an id is only ever one
  // that a row has.
  auto edge = [&](const char* order) {
    return c.exec(QStringLiteral("SELECT logdate - DATE '1899-12-30', "
                                 "EXTRACT(EPOCH FROM logtime)::bigint FROM qiv.proxy "
                                 "WHERE %1 ORDER BY logdate %2, logtime %2 LIMIT 1")
                      .arg(ordered_, QLatin1String(order)));
  };
  const PgResult lo = edge("ASC");
  const PgResult hi = edge("DESC");
  if (lo.rows() == 0 || hi.rows() == 0) return;
  const qint64 a = lo.int64(0, 0) * kDaySecs + lo.int64(0, 1);
  const qint64 b = hi.int64(0, 0) * kDaySecs + hi.int64(0, 1);
  QStringList probes;
  for (int k = 1; k < count && b > a; ++k) {
    const qint64 t = a + (b - a) / count * k + (b - a) % count * k / count;
    const qint64 day = t >= 0 ? t / kDaySecs : -((-t + kDaySecs - 1) / kDaySecs);
    probes << QStringLiteral(
                  "(SELECT id FROM qiv.proxy WHERE %1 AND logdate >= DATE '%2' AND "
                  "(logdate, logtime) >= %3 ORDER BY logdate, logtime LIMIT 1)")
                  .arg(ordered_, dayText(day), instant(day, timeText(t - day * kDaySecs)));
  }
  if (probes.isEmpty()) return;
  const PgResult r = c.exec(QStringLiteral("SELECT ") + probes.join(QStringLiteral(", ")));
  for (int k = 0; r.rows() > 0 && k < int(probes.size()); ++k) {
    const qint64 id = r.isNull(0, k) ? firstId_ : r.int64(0, k);
    if (id > firstId_ && id <= lastId_) cuts_.push_back(id);
  }
  std::sort(cuts_.begin(), cuts_.end());
  cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());
  pieces_ = int(cuts_.size()) + 1;
}

bool PgLogSnapshot::empty() {
  PgConnection& c = first_;
  return c.exec(rows_ == Rows::All
                    ? QStringLiteral("SELECT 1 FROM qiv.proxy LIMIT 1")
                    : QStringLiteral("SELECT 1 FROM qiv.proxy WHERE denied = 0 LIMIT 1"))
             .rows() == 0;
}

std::unique_ptr<LogSource> PgLogSnapshot::piece(int c, int p) {
  const size_t k = size_t(c);
  reading_[k].reset();
  // Piece p holds the ids from its cut (the first id) to the next cut (the
  // last id, included).
  const qint64 from = p == 0 ? firstId_ : cuts_[size_t(p - 1)];
  QString condition = condition_ + QStringLiteral(" AND id >= %1").arg(from);
  condition += p < int(cuts_.size()) ? QStringLiteral(" AND id < %1").arg(cuts_[size_t(p)])
                                     : QStringLiteral(" AND id <= %1").arg(lastId_);
  reading_[k] = std::make_unique<PgLogCursor>(
      connection(c), condition,
      rows_ == Rows::All ? PgLogScan::Rows::All : PgLogScan::Rows::Charged);
  return std::make_unique<PieceCursor>(*reading_[k]);
}

void PgLogSnapshot::close() {
  for (auto& r : reading_) r.reset();
  reading_.resize(1);
  more_.clear();
  cuts_.clear();
  condition_.clear();
  ordered_.clear();
  dayRange_.clear();
  pieces_ = 0;
  if (inSnapshot_) {
    inSnapshot_ = false;
    first_.exec(QStringLiteral("ROLLBACK"));
  }
}

}  // namespace qiv
