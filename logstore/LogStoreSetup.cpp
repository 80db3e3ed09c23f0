/*
 * Prepares a PostgreSQL database as a log store and gives its log table a partition per month. The
 * setup script goes to the server as one text inside a transaction; after the commit, the current
 * and next months are added by calling the server-side function that the script has just created,
 * so the script has to come first. The script makes no default partition, so PostgreSQL refuses a
 * row whose month has not been added yet.
 */
#include "logstore/LogStoreSetup.h"

#include <QDate>

#include "logstore/PgConnection.h"

namespace qiv {

QString logStoreSetupSql() {
  // Holds many statements, so it has to go through PgConnection::exec; execParams takes one only.
  // Roles belong to the whole server, not to one database, and CREATE ROLE has no IF NOT EXISTS,
  // hence the lookup in pg_roles. CREATE TABLE IF NOT EXISTS leaves an existing table as it is: a
  // column added here reaches older stores only through an ALTER TABLE of its own.
  return QStringLiteral(R"SQL(-- qiv log store: one shared log for every proxy of the organisation.
DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'qiv_import') THEN
    CREATE ROLE qiv_import NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'qiv_read') THEN
    CREATE ROLE qiv_read NOLOGIN;
  END IF;
END
$$;

CREATE SCHEMA IF NOT EXISTS qiv;

-- One row per request; id gives the table order in which billing reads them.
-- bytessent and bytesrecvd are NULL where the log has "-".
CREATE TABLE IF NOT EXISTS qiv.proxy (
  id             bigint GENERATED ALWAYS AS IDENTITY,
  proxyname      text NOT NULL,
  logdate        date NOT NULL,
  logtime        time(0) NOT NULL,
  clientusername text,
  desthostip     text,
  processingtime bigint NOT NULL,
  bytessent      bigint,
  bytesrecvd     bigint,
  desthost       text,
  resultcode     text,
  httpstatus     integer,
  denied         smallint NOT NULL DEFAULT 0
) PARTITION BY RANGE (logdate);

-- Every month's partition gets all three: the period's days and times; the
-- first and last id of each day, which bound the ids a period's rows have;
-- and table order. The first two replace the index of days alone of earlier
-- set-ups (made on every partition once, when the set-up is run again).
CREATE INDEX IF NOT EXISTS proxy_daytime ON qiv.proxy (logdate, logtime);
CREATE INDEX IF NOT EXISTS proxy_dayid ON qiv.proxy (logdate, id);
DROP INDEX IF EXISTS qiv.proxy_logdate;
CREATE INDEX IF NOT EXISTS proxy_id ON qiv.proxy (id);

-- How far each proxy has imported each of its logs (a log is known by a hash
-- of its first line), written in the same transaction as the rows.
CREATE TABLE IF NOT EXISTS qiv.importprogress (
  proxyname  text NOT NULL,
  logkey     text NOT NULL,
  path       text NOT NULL,
  device     bigint NOT NULL,
  inode      bigint NOT NULL,
  byteoffset bigint NOT NULL,
  lines      bigint NOT NULL,
  updated    timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (proxyname, logkey)
);

-- The lines an importer could not read (the text as read, its first 64 KiB),
-- kept so that nothing of a log is lost without a trace.
CREATE TABLE IF NOT EXISTS qiv.rejected (
  id        bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  proxyname text NOT NULL,
  logkey    text NOT NULL,
  path      text NOT NULL,
  line      bigint NOT NULL,
  reason    text NOT NULL,
  text      bytea NOT NULL,
  added     timestamptz NOT NULL DEFAULT now()
);

-- Adds the missing monthly partitions from first's month to last's. Runs with
-- the rights of its owner, so importers that may only append can call it.
CREATE OR REPLACE FUNCTION qiv.add_log_months(first date, last date) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
  m date := date_trunc('month', first)::date;
  part text;
BEGIN
  IF first IS NULL OR last IS NULL OR last < first OR last > first + 3700 THEN
    RAISE EXCEPTION 'qiv.add_log_months: months % to % out of range', first, last;
  END IF;
  -- Two importers adding the same month wait for each other.
  PERFORM pg_advisory_xact_lock(hashtext('qiv.add_log_months'));
  WHILE m <= last LOOP
    part := 'proxy_' || to_char(m, 'YYYY_MM');
    IF to_regclass('qiv.' || part) IS NULL THEN
      EXECUTE format('CREATE TABLE qiv.%I PARTITION OF qiv.proxy FOR VALUES FROM (%L) TO (%L)',
                     part, m, (m + interval '1 month')::date);
    END IF;
    m := (m + interval '1 month')::date;
  END LOOP;
END
$f$;

REVOKE ALL ON SCHEMA qiv FROM PUBLIC;
REVOKE ALL ON qiv.proxy, qiv.importprogress, qiv.rejected FROM PUBLIC;
REVOKE ALL ON FUNCTION qiv.add_log_months(date, date) FROM PUBLIC;

GRANT USAGE ON SCHEMA qiv TO qiv_import, qiv_read;
-- Importers append rows and keep their own progress; they cannot change or
-- delete a row of the log.
GRANT INSERT ON qiv.proxy TO qiv_import;
GRANT SELECT, INSERT, UPDATE ON qiv.importprogress TO qiv_import;
GRANT INSERT ON qiv.rejected TO qiv_import;
GRANT EXECUTE ON FUNCTION qiv.add_log_months(date, date) TO qiv_import;
-- Billing only reads.
GRANT SELECT ON qiv.proxy, qiv.importprogress, qiv.rejected TO qiv_read;
)SQL");
}

void setupLogStore(PgConnection& c) {
  {
    PgTransaction tx(c);
    c.exec(logStoreSetupSql());
    // Throws when the server rolled back, so no month is added to a half-made schema.
    tx.commit();
  }
  // The day is this machine's, not the server's. On 2024-01-31 addMonths gives 2024-02-29, and the
  // function, stepping from 2024-01-01 to 2024-02-01, makes proxy_2024_01 and proxy_2024_02.
  const QDate today = QDate::currentDate();
  addLogMonths(c, today.toString(Qt::ISODate), today.addMonths(1).toString(Qt::ISODate));
}

void addLogMonths(PgConnection& c, const QString& first, const QString& last) {
  // An empty text is sent as '' and fails the cast to date. The function also raises an error when
  // last is before first or more than 3700 days after it. Inside a caller's transaction its lock
  // is held until that transaction ends, so other importers adding months wait that long.
  c.execParams(QStringLiteral("SELECT qiv.add_log_months($1::date, $2::date)"),
               {first.toUtf8(), last.toUtf8()});
}

}  // namespace qiv
