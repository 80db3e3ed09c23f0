// The shared PostgreSQL log store: setting it up, its roles, importing into it
// and billing from it, each against the same cases on qiv.db.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include "store/Database.h"
#include "tests/pg/PgFixture.h"
#include "tests/support/TestEnv.h"

using namespace qiv;
using namespace qiv::test;

namespace {

const QString kExamples = QStringLiteral(EXAMPLES_DIR);
const QString kSquidFixture = QStringLiteral(FIXTURE_DIR "/squid-5.7-access.log");

// 2026-01-31 20:00:00 UTC: logs from here run into February.
constexpr qint64 kJan31 = 1'769'889'600;

}  // namespace

class TstLogStore : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Nothing of the machine's own PostgreSQL settings may leak in.
    for (const char* v :
         {"PGHOST", "PGPORT", "PGUSER", "PGDATABASE", "PGPASSWORD", "PGSERVICE", "PGOPTIONS"}) {
      qunsetenv(v);
    }
    qputenv("PGPASSFILE", (tmp_.path() + "/pgpass").toUtf8());
    if (!cluster_.start()) QSKIP(qPrintable("no PostgreSQL cluster: " + cluster_.why()));
  }
  void cleanupTestCase() { cluster_.stop(); }

  void init() { env_ = std::make_unique<TestEnv>(); }
  void cleanup() { env_.reset(); }

  // The set-up can be run again, and its roles do what they are for: the
  // importer's role appends (adding months as it goes) and can change
  // nothing, the billing role only reads.
  void setupAndRoles() {
    const QString db = newDatabase();
    const ProcessResult first = qivctl({"setup-log-store", cluster_.url(db)});
    QVERIFY2(first.status == 0, qPrintable(first.err));
    QVERIFY(first.out.contains("is ready"));
    const ProcessResult again = qivctl({"setup-log-store", cluster_.url(db)});
    QVERIFY2(again.status == 0, qPrintable(again.err));

    QVERIFY(cluster_.exec(db,
                          "DROP ROLE IF EXISTS proxy1; DROP ROLE IF EXISTS desk;"
                          "CREATE ROLE proxy1 LOGIN IN ROLE qiv_import;"
                          "CREATE ROLE desk LOGIN IN ROLE qiv_read"));
    // A log of 1999: its month is added by the importer itself.
    const QString log = env_->root() + "/old.log";
    writeFile(log, squidLine(915'148'800 + 3600, "alice", "192.0.2.7", 1000, 250));
    const ProcessResult imp = qivctl({"import", "--utc", "--log-store", cluster_.url(db, "proxy1"),
                                      "--proxy-name", "branch-a", log});
    QVERIFY2(imp.status == 0, qPrintable(imp.err));
    QCOMPARE(imp.out, log + ": 1 lines read, 1 rows added, 0 skipped\n");
    QCOMPARE(pgScalar(cluster_, db,
                      "SELECT proxyname || ' ' || logdate || ' ' || logtime FROM qiv.proxy"),
             QString("branch-a 1999-01-01 01:00:00"));
    QCOMPARE(pgScalar(cluster_, db,
                      "SELECT count(*) FROM pg_class WHERE relname IN "
                      "('proxy_1999_01', 'proxy_1999_02')"),
             QString("2"));

    struct Try {
      const char* user;
      const char* sql;
      bool allowed;
    };
    const Try tries[] = {
        {"proxy1", "UPDATE qiv.proxy SET bytesrecvd = 0", false},
        {"proxy1", "DELETE FROM qiv.proxy", false},
        {"proxy1", "SELECT count(*) FROM qiv.proxy", false},
        {"proxy1", "CREATE TABLE qiv.other (x int)", false},
        {"desk", "SELECT count(*) FROM qiv.proxy", true},
        {"desk",
         "INSERT INTO qiv.proxy (proxyname, logdate, logtime, processingtime) VALUES "
         "('x', '1999-01-02', '00:00:00', 1)",
         false},
        {"desk", "UPDATE qiv.importprogress SET lines = 0", false},
    };
    for (const Try& t : tries) {
      QProcess psql;
      psql.start(cluster_.binDir() + "/psql", {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d",
                                               cluster_.url(db, t.user), "-c", t.sql});
      QVERIFY(psql.waitForFinished(30000));
      QVERIFY2((psql.exitCode() == 0) == t.allowed,
               qPrintable(QString("%1: %2: %3")
                              .arg(t.user, t.sql, QString::fromUtf8(psql.readAllStandardError()))));
    }
  }

  // Errors name the store and never a password; a password in the URI is
  // refused before anything is sent.
  void connectionErrors_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("pgpass");  // the password file's line, if any
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("secret");  // must appear nowhere
    QTest::addColumn<int>("status");

    QTest::newRow("wrong password") << "tcp:billing"
                                    << "127.0.0.1:*:*:billing:Wrong-Secret-9"
                                    << "password authentication failed"
                                    << "Wrong-Secret-9" << 1;
    QTest::newRow("missing database") << "socket:nosuchdb" << QString()
                                      << "database \"nosuchdb\" does not exist" << QString() << 1;
    QTest::newRow("password in the URI")
        << "tcp-with-password" << QString() << "the URI holds a password"
        << "Right-Secret-7" << 2;
    QTest::newRow("password as a parameter")
        << "socket-with-password" << QString() << "the URI holds a password"
        << "Right-Secret-7" << 2;
    QTest::newRow("not a store") << "mysql://x@y/z" << QString()
                                 << "neither sqlite nor a postgresql://" << QString() << 2;
  }
  void connectionErrors() {
    QFETCH(QString, url);
    QFETCH(QString, pgpass);
    QFETCH(QString, expected);
    QFETCH(QString, secret);
    QFETCH(int, status);
    QVERIFY(cluster_.exec("postgres",
                          "DROP ROLE IF EXISTS billing;"
                          "CREATE ROLE billing LOGIN PASSWORD 'Right-Secret-7'"));
    QString shown;  // how the store is named in the message
    if (url == "tcp:billing") {
      url = cluster_.tcpUrl("postgres", "billing");
      shown = url;
    } else if (url == "socket:nosuchdb") {
      url = cluster_.url("nosuchdb");
      shown = url;
    } else if (url == "tcp-with-password") {
      url = QStringLiteral("postgresql://billing:Right-Secret-7@127.0.0.1:%1/postgres")
                .arg(cluster_.port());
      shown = cluster_.tcpUrl("postgres", "billing");
    } else if (url == "socket-with-password") {
      url = cluster_.url("postgres", "billing") + "&password=Right-Secret-7";
      shown = cluster_.url("postgres", "billing");
    }
    writeFile(tmp_.path() + "/pgpass", pgpass.toUtf8() + "\n");
    QFile::setPermissions(tmp_.path() + "/pgpass", QFile::ReadOwner | QFile::WriteOwner);

    const QString log = env_->root() + "/access.log";
    writeFile(log, squidLine(kJan31, "alice", "192.0.2.7", 1000, 250));
    const QList<QStringList> runs = {
        {"import", "--log-store", url, log},
        {"bill", "--log-store", url, "2026-01-01", "0:00", "2026-03-01", "0:00"},
    };
    for (const QStringList& args : runs) {
      const ProcessResult r = qivctl(args);
      const QString at = args[0] + ": ";
      QVERIFY2(r.status == (args[0] == "bill" && status == 1 ? 4 : status),
               qPrintable(at + QString::number(r.status) + " " + r.err));
      QVERIFY2(r.err.contains(expected), qPrintable(at + r.err));
      if (!shown.isEmpty()) QVERIFY2(r.err.contains(shown), qPrintable(at + r.err));
      if (!secret.isEmpty()) {
        QVERIFY2(!r.err.contains(secret) && !r.out.contains(secret), qPrintable(at + r.err));
      }
    }
    // The right password from the password file gets in.
    if (QTest::currentDataTag() == QLatin1String("wrong password")) {
      writeFile(tmp_.path() + "/pgpass", "127.0.0.1:*:*:billing:Right-Secret-7\n");
      const ProcessResult r = qivctl({"setup-log-store", "--sql"});
      QCOMPARE(r.status, 0);
      QProcess psql;
      psql.start(cluster_.binDir() + "/psql", {"-X", "-d", url, "-c", "SELECT 1"});
      QVERIFY(psql.waitForFinished(30000));
      QCOMPARE(psql.exitCode(), 0);
    }
  }

  // Two importers of one proxy at once import every line once; a second
  // proxy's rows of the same log are its own.
  void twoImportersAtOnce() {
    const QString db = newStore();
    const QString log = env_->root() + "/access.log";
    writeFile(log, randomLog(kJan31, 12000, 7));
    const QStringList sqlite = importToSqlite(log);

    QProcess a, b, other;
    for (QProcess* p : {&a, &b}) {
      p->start(QIVCTL_PATH, {"import", "--utc", "--batch-lines", "300", "--proxy-name", "cache1",
                             "--log-store", cluster_.url(db), log});
    }
    other.start(QIVCTL_PATH, {"import", "--utc", "--batch-lines", "300", "--proxy-name", "cache2",
                              "--log-store", cluster_.url(db), log});
    qint64 added = 0;
    for (QProcess* p : {&a, &b, &other}) {
      QVERIFY(p->waitForFinished(120000));
      QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
      const QString out = QString::fromUtf8(p->readAllStandardOutput());
      if (p != &other) added += out.section(" lines read, ", 1).section(' ', 0, 0).toLongLong();
    }
    QCOMPARE(added, qint64(sqlite.size()));
    for (const char* proxy : {"cache1", "cache2"}) {
      QCOMPARE(
          pgScalar(cluster_, db,
                   QString("SELECT count(*) FROM qiv.proxy WHERE proxyname = '%1'").arg(proxy)),
          QString::number(sqlite.size()));
    }
  }

  // An import killed in the middle of a batch, and one whose server stops
  // there: the batch is not kept, the batches before it are, and the next run
  // goes on from them, so the store ends up with every row once.
  void interruptedImport_data() {
    QTest::addColumn<bool>("stopServer");
    QTest::newRow("importer killed") << false;
    QTest::newRow("server stopped") << true;
  }
  void interruptedImport() {
    QFETCH(bool, stopServer);
    const QString db = newStore();
    const QString log = env_->root() + "/access.log";
    // The 2,500th line is held up on its way into the table.
    writeFile(log, randomLog(kJan31, 2499, 11) +
                       squidLine(kJan31 + 200'000, "marker", "192.0.2.77", 100, 777'777) +
                       randomLog(kJan31 + 200'001, 2500, 12));
    const QStringList sqlite = importToSqlite(log);
    QVERIFY(cluster_.exec(db,
                          "CREATE FUNCTION public.hold() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$BEGIN PERFORM pg_advisory_lock_shared(4242); "
                          "PERFORM pg_advisory_unlock_shared(4242); RETURN NEW; END$$;"
                          "CREATE TRIGGER hold BEFORE INSERT ON qiv.proxy FOR EACH ROW "
                          "WHEN (NEW.processingtime = 777777) EXECUTE FUNCTION public.hold()"));
    auto holder = std::make_unique<PgSession>(cluster_, db);
    QVERIFY(holder->exec("SELECT pg_advisory_lock(4242)"));

    QProcess p;
    p.start(QIVCTL_PATH,
            {"import", "--utc", "--batch-lines", "1000", "--log-store", cluster_.url(db), log});
    PgSession watch(cluster_, db);
    bool held = false;
    for (int i = 0; i < 600 && !held; ++i) {
      held = watch.scalar(
                 "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'advisory' "
                 "AND datname = current_database()") == "1";
      if (!held) QThread::msleep(20);
    }
    QVERIFY2(held, "the import never reached the held line");
    if (stopServer) {
      cluster_.stop();
      QVERIFY(p.waitForFinished(60000));
      QCOMPARE(p.exitStatus(), QProcess::NormalExit);
      QCOMPARE(p.exitCode(), 1);
      const QString err = QString::fromUtf8(p.readAllStandardError());
      QVERIFY2(err.contains("log store " + cluster_.url(db)), qPrintable(err));
      holder.reset();
      QVERIFY2(cluster_.restart(), qPrintable(cluster_.why()));
    } else {
      p.kill();
      QVERIFY(p.waitForFinished(60000));
      holder.reset();
    }
    // Two batches of 1,000 lines were committed, the third was not.
    PgSession after(cluster_, db);
    QCOMPARE(after.scalar("SELECT lines FROM qiv.importprogress"), QString("2000"));
    QCOMPARE(after.scalar("SELECT count(*) FROM qiv.proxy"),
             QString::number(sqliteRowsOfLines(log, 2000)));

    const ProcessResult again =
        qivctl({"import", "--utc", "--batch-lines", "1000", "--log-store", cluster_.url(db), log});
    QVERIFY2(again.status == 0, qPrintable(again.err));
    QVERIFY2(again.out.contains(": 3000 lines read, "), qPrintable(again.out));
    QCOMPARE(pgLogRows(cluster_, db), sqlite);
  }

  // One table of cases, each imported into and billed from qiv.db and the
  // shared store: the same import counts, the same rows, the same messages,
  // exit statuses and output, in the same order; and the run over four
  // connections the same as over one.
  void storesAgree_data() {
    QTest::addColumn<QString>("config");
    QTest::addColumn<QByteArray>("log");  // empty: the demo log
    QTest::addColumn<QStringList>("period");
    QTest::addColumn<int>("billStatus");

    const QString example = kExamples + "/default.ini";
    // Only some ranges: the rest of the addresses are in none.
    const QString partial = QStringLiteral(
        "[system]\nT1=t\n[groups]\nstaff=liuyang,admin,zhang\nguests=guest\n"
        "[cheap]\nipzone=202.38.64.0,202.38.64.255,2,3,1\ntimezone=800,1800,4,2\n"
        "[free]\nip=166.111.4.100,0,0,0\ntimezone=*,*,0,0\n");
    QFile demo(kExamples + "/access.log");
    demo.open(QIODevice::ReadOnly);
    QFile squid(kSquidFixture);
    squid.open(QIODevice::ReadOnly);
    const QByteArray month = randomLog(kJan31, 14000, 3);

    QTest::newRow("demo log") << example << demo.readAll()
                              << QStringList{"2026-03-02", "0:00:00", "2026-03-04", "0:00:00"} << 0;
    QTest::newRow("real Squid log") << example << squid.readAll()
                                    << QStringList{"2026-12-21", "0:00", "2026-12-23", "0:00"} << 0;
    QTest::newRow("month's end, part of a day")
        << example << month << QStringList{"2026-01-31", "22:00", "2026-02-03", "12:00:00"} << 0;
    QTest::newRow("addresses in no range")
        << partial << month << QStringList{"2026-1-1", "0:00", "2026-3-1", "0:00"} << 0;
    QTest::newRow("nothing in the period")
        << example << month << QStringList{"2025-01-01", "0:00", "2025-01-02", "0:00"} << 3;
    QTest::newRow("no row at all") << example << squidLine(kJan31, "alice", QString(), 10, 10)
                                   << QStringList{"2026-01-01", "0:00", "2026-03-01", "0:00"} << 3;
    // 2026-02-01 00:00:00 UTC and the second after; the end and the second before.
    QTest::newRow("records at the bounds")
        << example
        << squidLine(kJan31 + 14'400, "at-start", "202.38.64.10", 1000, 500) +
               squidLine(kJan31 + 14'401, "after-start", "202.38.64.10", 1000, 500) +
               squidLine(kJan31 + 18'000, "at-end", "202.38.64.10", 1000, 500) +
               squidLine(kJan31 + 17'999, "before-end", "202.38.64.10", 1000, 500)
        << QStringList{"2026-02-01", "0:00", "2026-02-01", "1:00"} << 0;
    // A line that is no log line, one through a parent proxy, then a line of
    // Squid's combined format, where the reading stops.
    QByteArray odd = squidLine(kJan31 + 60, "alice", "202.38.64.10", 5000, 900);
    odd += "this is not a log line\n";
    odd += QByteArray(squidLine(kJan31 + 61, "bob", "202.38.64.10", 700, 80))
               .replace("HIER_DIRECT/", "FIRSTUP_PARENT/");
    odd += squidLine(kJan31 + 62, "carol", "166.111.4.100", 900, 70);
    odd +=
        "10.0.0.1 - alice [01/Feb/2026:00:42:27 +0000] \"GET http://x/ HTTP/1.1\" 200 123 "
        "\"-\" \"curl\" TCP_MISS:HIER_DIRECT\n";
    odd += squidLine(kJan31 + 63, "dave", "166.111.4.100", 900, 70);
    // User names as Squid escapes them, and a line kept as rejected: a
    // status of its own, the same in both stores.
    QByteArray names = squidLine(kJan31 + 60, "%E5%BC%A0%E4%B8%89", "202.38.64.10", 5000, 900);
    names += squidLine(kJan31 + 61, "%D5%C5%C8%FD", "202.38.64.10", 700, 80);
    names += squidLine(kJan31 + 62, "evil%0D%0A%20x", "166.111.4.100", 900, 70);
    names += "not a log line either\n";
    QTest::newRow("escaped names, a rejected line")
        << example << names << QStringList{"2026-01-01", "0:00", "2026-03-01", "0:00"} << 0;
    QTest::newRow("odd lines") << example << odd
                               << QStringList{"2026-01-01", "0:00", "2026-03-01", "0:00"} << 0;
    // A log that cannot be read to its end: the lines of the batch the fault
    // fell in are neither kept nor counted.
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c")});
    gzip.write(randomLog(kJan31, 200, 3));
    gzip.closeWriteChannel();
    QVERIFY(gzip.waitForFinished() && gzip.exitCode() == 0);
    const QByteArray gz = gzip.readAllStandardOutput();
    QTest::newRow("a gzip log cut short")
        << example << gz.left(gz.size() / 2)
        << QStringList{"2026-01-01", "0:00", "2026-03-01", "0:00"} << 3;
  }
  void storesAgree() {
    QFETCH(QString, config);
    QFETCH(QByteArray, log);
    QFETCH(QStringList, period);
    QFETCH(int, billStatus);
    const QString db = newStore();
    const QString url = cluster_.url(db);
    const QString logFile = tmp_.path() + "/case.log";
    writeFile(logFile, log);

    struct Run {
      ProcessResult import, bill, output, traffic;
      QStringList rows;
      QString trafficCsv;  // every file the traffic report wrote, by name
      QString rejected;    // the kept rejected lines: line, reason, text
    };
    auto runOn = [&](const QStringList& store, const QStringList& billExtra) {
      TestEnv own;
      Run r;
      if (config.startsWith('[')) {
        TestEnv::writeCp936(own.configFilePath(), config);
      } else {
        own.dataDir();
        QFile::remove(own.configFilePath());
        if (!QFile::copy(config, own.configFilePath()))
          qWarning("cannot copy %s", qPrintable(config));
      }
      const ProcessResult init = qivctl({"init"});
      if (init.status != 0) qWarning("init: %s", qPrintable(init.err));
      if (billExtra.isEmpty())
        r.import = qivctl(QStringList{"import", "--utc"} + store + QStringList{logFile});
      r.bill = qivctl(QStringList{"bill"} + store + billExtra + period);
      r.output = qivctl({"output"});
      if (billExtra.isEmpty()) {
        const QString csv = own.root() + "/traffic";
        r.traffic = qivctl(QStringList{"traffic", "--csv", csv} + store + period);
        QDir dir(csv);
        for (const QString& f : dir.entryList(QDir::Files, QDir::Name)) {
          QFile in(dir.filePath(f));
          in.open(QIODevice::ReadOnly);
          r.trafficCsv += f + ":\n" + QString::fromUtf8(in.readAll());
        }
      }
      r.rows = store.isEmpty() ? sqliteLogRows(own.databasePath()) : pgLogRows(cluster_, db);
      if (store.isEmpty()) {
        Database lite = Database::open(own.databasePath());
        Statement st = lite.prepare(
            "SELECT group_concat(Line || ' ' || Reason || ' ' || "
            "CAST(Text AS TEXT), '|') FROM rejected ORDER BY ID");
        if (st.step()) r.rejected = st.text(0);
      } else if (billExtra.isEmpty()) {
        r.rejected =
            pgScalar(cluster_, db,
                     "SELECT coalesce(string_agg(line || ' ' || reason || ' ' || "
                     "convert_from(text, 'UTF8'), '|' ORDER BY id), '') FROM qiv.rejected");
      }
      return r;
    };
    const Run lite = runOn({}, {});
    const Run pg = runOn({"--log-store", url}, {});
    const Run one = runOn({"--log-store", url}, {"--connections", "1"});
    const Run four = runOn({"--log-store", url}, {"--connections", "4"});

    QCOMPARE(pg.import.out, lite.import.out);
    QCOMPARE(pg.import.status, lite.import.status);
    if (QTest::currentDataTag() == QLatin1String("odd lines")) {
      QCOMPARE(lite.import.status, 1);
      QVERIFY2(lite.rejected.contains("this is not a log line"), qPrintable(lite.rejected));
      for (const Run* r : {&lite, &pg}) {
        QVERIFY2(r->import.err.contains("in Squid's combined format") &&
                     r->import.err.contains("went through a parent proxy (FIRSTUP_PARENT/"),
                 qPrintable(r->import.err));
      }
    } else if (QTest::currentDataTag() == QLatin1String("escaped names, a rejected line")) {
      QCOMPARE(lite.import.status, 5);
      const QString rows = lite.rows.join('\n');
      QVERIFY2(rows.count(QString::fromUtf8("张三")) == 2 && rows.contains("evil%0D%0A%20x"),
               qPrintable(rows));
    } else if (QTest::currentDataTag() == QLatin1String("a gzip log cut short")) {
      QCOMPARE(lite.import.status, 1);
      // zlib names the file by its descriptor, which differs between the runs.
      const auto summary = [](const QString& err) {
        return err.split('\n')
            .filter(QStringLiteral("could not be read"))
            .replaceInStrings(QRegularExpression(QStringLiteral("<fd:[0-9]+>")), "<fd>");
      };
      QVERIFY2(summary(lite.import.err).size() == 1, qPrintable(lite.import.err));
      QCOMPARE(summary(pg.import.err), summary(lite.import.err));
    } else {
      QCOMPARE(lite.import.status, 0);
    }
    QCOMPARE(pg.rows, lite.rows);
    QCOMPARE(pg.rejected, lite.rejected);
    QCOMPARE(lite.bill.status, billStatus);
    for (const Run* r : {&pg, &one, &four}) {
      QCOMPARE(r->bill.status, lite.bill.status);
      QCOMPARE(r->bill.out, lite.bill.out);
      QCOMPARE(r->bill.err, lite.bill.err);
      QCOMPARE(r->output.out, lite.output.out);
    }
    if (billStatus == 0) QVERIFY(lite.output.out.count("\r\n") > 1);
    // The traffic reports of the two stores, denied requests included.
    QCOMPARE(pg.traffic.status, lite.traffic.status);
    QCOMPARE(pg.trafficCsv, lite.trafficCsv);
    if (lite.traffic.status == 0) QVERIFY(lite.trafficCsv.size() > 100);
  }

  // Rows that another program wrote under ids anywhere in bigint's range, out
  // of time order: every number of connections bills each of them once.
  void idsOfAnyValue_data() {
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("both ends of bigint")
        << QStringList{"-9223372036854775808", "9223372036854775807"};
    QTest::newRow("near 2^62") << QStringList{"4611686018427387904", "4611686018427387905"};
    QTest::newRow("sparse, out of order") << QStringList{"1000000000000", "-5", "0"};
  }
  void idsOfAnyValue() {
    QFETCH(QStringList, ids);
    const QString db = newStore();
    const QString url = cluster_.url(db);
    billingEnv();
    const QString log = env_->root() + "/access.log";
    writeFile(log, randomLog(kJan31, 3000, 5));
    QCOMPARE(qivctl({"import", "--utc", "--log-store", url, log}).status, 0);
    QStringList values;
    for (const QString& id : ids) {
      values << QString(
                    "(%1, 'other', '2026-02-01', '10:30:00', 'zhangsan', '202.38.64.10', 1000, "
                    "NULL, 123456789)")
                    .arg(id);
    }
    QVERIFY(cluster_.exec(db,
                          "INSERT INTO qiv.proxy (id, proxyname, logdate, logtime, clientusername, "
                          "desthostip, processingtime, bytessent, bytesrecvd) OVERRIDING SYSTEM "
                          "VALUE VALUES " +
                              values.join(',')));
    const QStringList period{"2026-01-01", "0:00", "2026-03-01", "0:00"};
    const ProcessResult one =
        qivctl(QStringList{"bill", "--connections", "1", "--log-store", url} + period);
    QCOMPARE(one.status, 0);
    const QString output = qivctl({"output"}).out;
    QVERIFY2(output.contains("zhangsan"), qPrintable(output));
    for (const char* n : {"2", "4", "7"}) {
      const ProcessResult r =
          qivctl(QStringList{"bill", "--connections", n, "--log-store", url} + period);
      QCOMPARE(r.status, 0);
      QCOMPARE(r.out, one.out);
      QCOMPARE(qivctl({"output"}).out, output);
    }
  }

  // A bill that starts while an import runs waits for it, saying so after a
  // second, and bills all of it; with --wait it gives up at the limit, and
  // nothing is billed.
  void billWaitsForImport() {
    const QString db = newStore();
    const QString url = cluster_.url(db);
    billingEnv();
    const QString log = env_->root() + "/access.log";
    // The 2,500th line is held up on its way into the table, after two
    // batches went in.
    writeFile(log, randomLog(kJan31, 2499, 11) +
                       squidLine(kJan31 + 200'000, "marker", "202.38.64.10", 100, 777'777) +
                       randomLog(kJan31 + 200'001, 2500, 12));
    QVERIFY(cluster_.exec(db,
                          "CREATE FUNCTION public.hold() RETURNS trigger LANGUAGE plpgsql AS "
                          "$$BEGIN PERFORM pg_advisory_lock_shared(4242); "
                          "PERFORM pg_advisory_unlock_shared(4242); RETURN NEW; END$$;"
                          "CREATE TRIGGER hold BEFORE INSERT ON qiv.proxy FOR EACH ROW "
                          "WHEN (NEW.processingtime = 777777) EXECUTE FUNCTION public.hold()"));
    auto holder = std::make_unique<PgSession>(cluster_, db);
    QVERIFY(holder->exec("SELECT pg_advisory_lock(4242)"));
    QProcess import;
    import.start(QIVCTL_PATH,
                 {"import", "--utc", "--batch-lines", "1000", "--log-store", url, log});
    PgSession watch(cluster_, db);
    bool held = false;
    for (int i = 0; i < 600 && !held; ++i) {
      held = watch.scalar(
                 "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'advisory' "
                 "AND datname = current_database()") == "1";
      if (!held) QThread::msleep(20);
    }
    QVERIFY2(held, "the import never reached the held line");
    QVERIFY(watch.scalar("SELECT count(*) FROM qiv.proxy") != "0");

    const QStringList period{"2026-01-01", "0:00", "2026-03-01", "0:00"};
    const QString before = qivctl({"output"}).out;
    const ProcessResult given =
        qivctl(QStringList{"bill", "--wait", "1", "--log-store", url} + period);
    QCOMPARE(given.status, 4);
    QVERIFY2(given.err.contains("an import into it is still going on"), qPrintable(given.err));
    QCOMPARE(qivctl({"output"}).out, before);

    QProcess bill;
    bill.start(QIVCTL_PATH, QStringList{"bill", "--log-store", url} + period);
    QVERIFY(bill.waitForStarted());
    QVERIFY2(!bill.waitForFinished(1500), "the bill did not wait for the import");
    holder.reset();
    QVERIFY(import.waitForFinished(60000));
    QCOMPARE(import.exitCode(), 0);
    QVERIFY(bill.waitForFinished(60000));
    QCOMPARE(bill.exitCode(), 0);
    QVERIFY2(QString::fromUtf8(bill.readAllStandardError()).contains("正在导入"),
             "the wait was not shown");
    const QString during = QString::fromUtf8(bill.readAllStandardOutput());
    const ProcessResult after = qivctl(QStringList{"bill", "--log-store", url} + period);
    QCOMPARE(after.status, 0);
    QCOMPARE(during, after.out);
  }

  // import-squid is another name for import: both follow the setting, and
  // the notes of a rotated log not there yet and of a copy come from the
  // store as from qiv.db.
  void oneImportCommand() {
    const QString db = newStore();
    const QString url = cluster_.url(db);
    QCOMPARE(qivctl({"setting", "set", "system", "LogStore", url}).status, 0);
    const QString log = env_->root() + "/access.log";
    writeFile(log, squidLine(kJan31, "alice", "192.0.2.7", 1000, 250) +
                       squidLine(kJan31 + 1, "bob", "192.0.2.7", 1000, 250));
    const ProcessResult first = qivctl({"import-squid", "--utc", log + ".1", log});
    QVERIFY2(first.status == 0, qPrintable(first.err));
    QVERIFY2(first.out.contains("access.log.1: not there yet (" + log + " has not been rotated)"),
             qPrintable(first.out));
    QVERIFY2(first.out.contains(log + ": 2 lines read, 2 rows added"), qPrintable(first.out));
    QCOMPARE(pgScalar(cluster_, db, "SELECT count(*) FROM qiv.proxy"), QString("2"));
    {
      Database lite = Database::open(env_->databasePath(), Database::Mode::ReadOnly);
      Statement st = lite.prepare("SELECT count(*) FROM proxy");
      QVERIFY(st.step());
      QCOMPARE(st.int64(0), 0);
    }
    QVERIFY(QFile::copy(log, log + ".copy"));
    const ProcessResult copy = qivctl({"import", "--utc", log + ".copy"});
    QVERIFY2(copy.status == 0, qPrintable(copy.err));
    QVERIFY2(copy.out.contains(".copy: the log imported before as " + log +
                               " (the same first line), read on after line 2: 0 lines read"),
             qPrintable(copy.out));
    const ProcessResult rescan = qivctl({"import-squid", "--rescan", log});
    QCOMPARE(rescan.status, 2);
    QVERIFY2(rescan.err.contains("not on the log store " + url), qPrintable(rescan.err));
  }

  // purge on the shared log: whole months dropped, the rest of the rows
  // before the day deleted, and refused to a role that does not own the log.
  void purgeStore() {
    const QString db = newStore();
    const QString url = cluster_.url(db);
    QVERIFY(
        cluster_.exec(db, "DROP ROLE IF EXISTS desk2; CREATE ROLE desk2 LOGIN IN ROLE qiv_read"));
    const QString log = env_->root() + "/access.log";
    constexpr qint64 kDay = 86400;
    // 2025-12-22, 2026-01-10, 2026-01-31, 2026-02-01, 2026-02-20.
    writeFile(log, squidLine(kJan31 - 40 * kDay, "dec", "192.0.2.7", 1000, 250) +
                       squidLine(kJan31 - 21 * kDay, "jan", "192.0.2.7", 1000, 250) +
                       squidLine(kJan31, "jan", "192.0.2.7", 1000, 250) +
                       squidLine(kJan31 + kDay, "feb", "192.0.2.7", 1000, 250) +
                       squidLine(kJan31 + 20 * kDay, "late", "192.0.2.7", 1000, 250));
    QCOMPARE(qivctl({"import", "--utc", "--log-store", url, log}).status, 0);
    QCOMPARE(qivctl({"setting", "set", "system", "LogStore", cluster_.url(db, "desk2")}).status, 0);
    const ProcessResult count = qivctl({"purge", "--before", "2026-02-10"});
    QVERIFY2(count.status == 0, qPrintable(count.err));
    QVERIFY2(count.out.contains("4 log rows before 2026-02-10 in the log store"),
             qPrintable(count.out));
    const ProcessResult refused = qivctl({"purge", "--before", "2026-02-10", "--yes"});
    QCOMPARE(refused.status, 4);
    QVERIFY2(refused.err.contains("log store " + cluster_.url(db, "desk2") +
                                  ": only the owner of qiv.proxy"),
             qPrintable(refused.err));
    QCOMPARE(pgScalar(cluster_, db, "SELECT count(*) FROM qiv.proxy"), QString("5"));

    const ProcessResult done =
        qivctl({"purge", "--log-store", url, "--before", "2026-02-10", "--yes"});
    QVERIFY2(done.status == 0, qPrintable(done.err));
    QVERIFY2(done.out.contains("4 log rows before 2026-02-10 deleted from the log store " + url +
                               " (2 whole months dropped)"),
             qPrintable(done.out));
    QCOMPARE(pgScalar(cluster_, db, "SELECT string_agg(clientusername, ',') FROM qiv.proxy"),
             QString("late"));
    QCOMPARE(pgScalar(cluster_, db,
                      "SELECT count(*) FROM pg_class WHERE relname IN "
                      "('proxy_2025_12', 'proxy_2026_01')"),
             QString("0"));
    // A month dropped comes back when a line of it is imported again.
    writeFile(log + ".2", squidLine(kJan31 - 30 * kDay, "again", "192.0.2.7", 1000, 250));
    QCOMPARE(qivctl({"import", "--utc", "--log-store", url, log + ".2"}).status, 0);
    QCOMPARE(pgScalar(cluster_, db, "SELECT count(*) FROM qiv.proxy"), QString("2"));
  }

  // A billing run whose server stops while it reads: exit status 4, the store
  // named, and the result of the run before left as it was.
  void serverStoppedWhileBilling() {
    const QString db = newStore();
    const QString url = cluster_.url(db);
    env_->dataDir();
    QFile::remove(env_->configFilePath());
    QVERIFY(QFile::copy(kExamples + "/default.ini", env_->configFilePath()));
    QCOMPARE(qivctl({"init"}).status, 0);
    QCOMPARE(qivctl({"import", "--utc", "--log-store", url, kExamples + "/access.log"}).status, 0);
    const QStringList period{"2026-03-02", "0:00", "2026-03-04", "0:00"};
    QCOMPARE(qivctl(QStringList{"bill", "--log-store", url} + period).status, 0);
    const QString before = qivctl({"output"}).out;
    QVERIFY(before.count("\r\n") > 3);

    auto holder = std::make_unique<PgSession>(cluster_, db);
    QVERIFY(holder->exec("BEGIN; LOCK TABLE qiv.proxy IN ACCESS EXCLUSIVE MODE"));
    QProcess bill;
    bill.start(QIVCTL_PATH, QStringList{"bill", "--log-store", url, "2026-03-02", "12:00",
                                        "2026-03-04", "0:00"});
    PgSession watch(cluster_, db);
    bool waiting = false;
    for (int i = 0; i < 600 && !waiting; ++i) {
      waiting = watch.scalar(
                    "SELECT count(*) > 0 FROM pg_stat_activity WHERE wait_event_type = "
                    "'Lock' AND datname = current_database()") == "t";
      if (!waiting) QThread::msleep(20);
    }
    QVERIFY2(waiting, "the billing run never waited for the log");
    cluster_.stop();
    QVERIFY(bill.waitForFinished(60000));
    QCOMPARE(bill.exitCode(), 4);
    const QString err = QString::fromUtf8(bill.readAllStandardError());
    QVERIFY2(err.contains("log store " + url), qPrintable(err));
    holder.reset();
    QVERIFY2(cluster_.restart(), qPrintable(cluster_.why()));
    QCOMPARE(qivctl({"output"}).out, before);
    QCOMPARE(qivctl({"setting", "get", "startup", "time"}).out.trimmed(), QString("0:00"));
  }

 private:
  // The data folder of a billing run with the example configuration.
  void billingEnv() {
    env_->dataDir();
    QFile::remove(env_->configFilePath());
    QVERIFY(QFile::copy(kExamples + "/default.ini", env_->configFilePath()));
    QCOMPARE(qivctl({"init"}).status, 0);
  }

  // A new database, set up as a log store.
  QString newStore() {
    const QString db = newDatabase();
    const ProcessResult r = qivctl({"setup-log-store", cluster_.url(db)});
    if (r.status != 0) qWarning("%s", qPrintable(r.err));
    return db;
  }

  // The rows the same log gives in qiv.db (a data folder of its own).
  QStringList importToSqlite(const QString& log) {
    TestEnv own;
    const ProcessResult r = qivctl({"import", "--utc", log});
    if (r.status != 0) qWarning("%s", qPrintable(r.err));
    return sqliteLogRows(own.databasePath());
  }
  // The rows that the first n lines of a log give.
  qint64 sqliteRowsOfLines(const QString& log, int n) {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    QByteArray head;
    for (int i = 0; i < n; ++i) head += f.readLine();
    const QString part = env_->root() + "/head.log";
    writeFile(part, head);
    return importToSqlite(part).size();
  }

  QString newDatabase() {
    const QString name = QStringLiteral("t%1").arg(++databases_);
    if (!cluster_.createDatabase(name)) qWarning("%s", qPrintable(cluster_.why()));
    return name;
  }

  QTemporaryDir tmp_;
  PgCluster cluster_;
  std::unique_ptr<TestEnv> env_;
  int databases_ = 0;
};

QTEST_GUILESS_MAIN(TstLogStore)
#include "tst_logstore.moc"
