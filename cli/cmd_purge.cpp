// qivctl purge: deletes the log rows before a date, from qiv.db's `proxy` or
// from the shared PostgreSQL log, as the setting system/LogStore says.
#include <QDate>
#include <cstdio>
#include <limits>

#include "cli/Command.h"
#include "cli/LogOptions.h"
#include "logstore/LogStoreUrl.h"
#include "logstore/PgConnection.h"
#include "logstore/PgPurge.h"
#include "store/Database.h"
#include "store/Paths.h"

namespace qiv::cli {

namespace {

ExitStatus runPurge(const Args& args);

const Command kPurge{
    .name = "purge",
    .arguments = "",
    .summary =
        "delete the log rows dated before a day from the log store (without --yes: say "
        "how many)",
    .options = {{"before", "DATE", "the first day kept, YYYY-MM-DD"},
                {"yes", "", "delete them; without it nothing is changed"},
                {"log-store", "URL", "sqlite (qiv.db) or a postgresql:// URI (its owner's role)"}},
    .run = runPurge};

const CommandRegistrar reg(kPurge);

// Rows go in batches, each its own short transaction, so that an import or
// a billing run waits for a moment at most.
constexpr int kBatch = 20000;

ExitStatus purgePostgres(const LogStoreTarget& target, const QString& before, bool yes) {
  try {
    PgConnection c = PgConnection::open(target.url);
    PgPurge purge(c);
    if (!yes) {
      std::printf(
          "%lld log rows before %s in the log store %s would be deleted; give --yes to "
          "delete them\n",
          static_cast<long long>(purge.countBefore(before)), qUtf8Printable(before),
          qUtf8Printable(target.name()));
      return ExitStatus::Ok;
    }
    if (!purge.mayPurge()) {
      std::fprintf(stderr,
                   "purge: log store %s: only the owner of qiv.proxy (the role that ran "
                   "setup-log-store) may delete its rows; nothing was deleted\n",
                   qUtf8Printable(target.name()));
      return ExitStatus::DatabaseTrouble;
    }
    const PgPurge::Result r = purge.purgeBefore(before);
    std::printf(
        "%lld log rows before %s deleted from the log store %s (%d whole months "
        "dropped)\n",
        static_cast<long long>(r.rows), qUtf8Printable(before), qUtf8Printable(target.name()),
        r.monthsDropped);
    return ExitStatus::Ok;
  } catch (const LogStoreError& e) {
    // What was committed before the failure stays deleted; a rerun goes on.
    std::fprintf(stderr, "purge: %s\n", qUtf8Printable(e.message()));
    return ExitStatus::DatabaseTrouble;
  }
}

ExitStatus runPurge(const Args& args) {
  if (!args.isSet("before") || !args.isEmpty()) return usageError(kPurge);
  const QString before = args.value("before");
  const QDate day = QDate::fromString(before, Qt::ISODate);
  if (!day.isValid() || day.toString(Qt::ISODate) != before) {
    return usageError(kPurge,
                      QStringLiteral("--before needs a day as YYYY-MM-DD, not '%1'").arg(before));
  }
  ExitStatus status = ExitStatus::Ok;
  const auto target = logStoreOf(args, ExitStatus::DatabaseTrouble, &status);
  if (!target) return status;
  if (target->postgres) return purgePostgres(*target, before, args.isSet("yes"));
  Database db = Database::open(paths::databasePath());
  if (!args.isSet("yes")) {
    Statement count = db.prepare(QStringLiteral("SELECT count(*) FROM proxy WHERE logdate < ?1"));
    count.bindText(1, before);
    count.step();
    std::printf("%lld log rows before %s would be deleted; give --yes to delete them\n",
                static_cast<long long>(count.int64(0)), qUtf8Printable(before));
    return ExitStatus::Ok;
  }
  qint64 deleted = 0;
  // Each batch goes on in table order from where the one before it ended,
  // so that the table is read once however its days lie in it.
  Statement last = db.prepare(QStringLiteral(
      "SELECT max(rowid) FROM (SELECT rowid FROM proxy WHERE rowid >= ?1 AND logdate < ?2"
      " ORDER BY rowid LIMIT ?3)"));
  Statement del = db.prepare(
      QStringLiteral("DELETE FROM proxy WHERE rowid >= ?1 AND rowid <= ?2 AND logdate < ?3"));
  qint64 from = std::numeric_limits<qint64>::min();
  while (true) {
    Transaction tx(db);
    last.bindInt64(1, from).bindText(2, before).bindInt64(3, kBatch);
    const bool any = last.step() && !last.isNull(0);
    const qint64 upTo = any ? last.int64(0) : from;
    last.reset();
    int n = 0;
    if (any) {
      del.bindInt64(1, from).bindInt64(2, upTo).bindText(3, before);
      del.run();
      del.reset();
      n = db.changes();
    }
    const bool done = !any || n < kBatch || upTo == std::numeric_limits<qint64>::max();
    tx.commit();
    deleted += n;
    if (done) break;
    from = upTo + 1;
  }
  // The freed pages stay in the file and take the next rows; the log is
  // written back into the file so that the space is there now.
  db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
  std::printf("%lld log rows before %s deleted\n", static_cast<long long>(deleted),
              qUtf8Printable(before));
  return ExitStatus::Ok;
}

}  // namespace

}  // namespace qiv::cli
