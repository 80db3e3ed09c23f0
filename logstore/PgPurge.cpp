/*
 * Deletes log rows dated before a day by walking the partitions of qiv.proxy in name order. A
 * partition that ends on or before the day is counted and dropped in one transaction, one that
 * starts on or after it is skipped, and whatever is left is emptied in batches. Rows enter the
 * result only after their commit.
 */
#include "logstore/PgPurge.h"

#include <QRegularExpression>
#include <vector>

#include "logstore/PgConnection.h"

namespace qiv {

namespace {

// A partition of a shared log of the usual kind is deleted 20,000 rows at a
// time, each batch its own transaction.
constexpr int kBatch = 20000;

// A table name cannot be a statement parameter, so it is quoted as an identifier: a"b becomes
// "a""b".
QString quoted(QString name) { return '"' + name.replace('"', QStringLiteral("\"\"")) + '"'; }

struct Month {
  QString table;     // qiv."proxy_2026_03"
  QString from, to;  // its bounds, empty for a partition of another kind
};

// Only bounds of one plain date each are recognised. Other partitions, such as a default one, keep
// empty bounds, so purgeBefore neither drops nor skips them but deletes by row.
std::vector<Month> partitions(PgConnection& c) {
  PgResult r = c.exec(QStringLiteral(
      "SELECT p.relname, pg_get_expr(p.relpartbound, p.oid) FROM pg_inherits i "
      "JOIN pg_class p ON p.oid = i.inhrelid WHERE i.inhparent = 'qiv.proxy'::regclass "
      "ORDER BY p.relname"));
  static const QRegularExpression kRange(
      QStringLiteral("^FOR VALUES FROM \\('([0-9]{4}-[0-9]{2}-[0-9]{2})'\\) TO "
                     "\\('([0-9]{4}-[0-9]{2}-[0-9]{2})'\\)$"));
  std::vector<Month> months;
  for (int i = 0; i < r.rows(); ++i) {
    Month m;
    m.table = QStringLiteral("qiv.") + quoted(r.text(i, 0));
    const QRegularExpressionMatch bound = kRange.match(r.text(i, 1));
    if (bound.hasMatch()) {
      m.from = bound.captured(1);
      m.to = bound.captured(2);
    }
    months.push_back(m);
  }
  return months;
}

}  // namespace

qint64 PgPurge::countBefore(const QString& day) {
  PgResult r = c_.execParams(
      QStringLiteral("SELECT count(*) FROM qiv.proxy WHERE logdate < $1::date"), {day.toUtf8()});
  return r.int64(0, 0);
}

bool PgPurge::mayPurge() {
  PgResult r = c_.exec(QStringLiteral(
      "SELECT pg_has_role(relowner, 'USAGE') FROM pg_class WHERE oid = 'qiv.proxy'::regclass"));
  return r.rows() == 1 && r.text(0, 0) == QLatin1String("t");
}

PgPurge::Result PgPurge::purgeBefore(const QString& day) {
  Result result;
  for (const Month& m : partitions(c_)) {
    // Dates in ISO form compare as text.
    if (!m.to.isEmpty() && m.to <= day) {
      // The upper bound is exclusive: a partition to 2026-04-01 goes whole for that day, but not
      // for 2026-03-31.
      PgTransaction tx(c_);
      PgResult n = c_.exec(QStringLiteral("SELECT count(*) FROM %1").arg(m.table));
      c_.exec(QStringLiteral("DROP TABLE %1").arg(m.table));
      tx.commit();
      result.rows += n.int64(0, 0);
      ++result.monthsDropped;
      continue;
    }
    if (!m.from.isEmpty() && m.from >= day) continue;
    while (true) {
      PgTransaction tx(c_);
      PgResult n = c_.execParams(
          QStringLiteral("WITH gone AS (DELETE FROM %1 WHERE id IN (SELECT id FROM %1 WHERE "
                         "logdate < $1::date ORDER BY id LIMIT %2) RETURNING 1) "
                         "SELECT count(*) FROM gone")
              .arg(m.table)
              .arg(kBatch),
          {day.toUtf8()});
      tx.commit();
      result.rows += n.int64(0, 0);
      // A short batch ends the loop: 45,000 rows take 20,000, 20,000 and 5,000, while 40,000 need
      // a third, empty batch.
      if (n.int64(0, 0) < kBatch) break;
    }
  }
  return result;
}

}  // namespace qiv
