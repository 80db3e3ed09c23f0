#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <ctime>

#include "import/SquidConverter.h"
#include "import/SquidImporter.h"
#include "store/Database.h"
#include "store/LockWait.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

const QString kFixture = QStringLiteral(FIXTURE_DIR "/squid-5.7-access.log");

// Ten fields of the native format; t is Unix seconds.
QByteArray line(qint64 t, const char* user = "alice", const char* hier = "HIER_DIRECT/192.0.2.7",
                int bytes = 1000, int elapsed = 250) {
  return QStringLiteral(
             "%1.123 %2 10.1.0.5 TCP_MISS/200 %3 GET http://example.com/ %4 %5 text/html\n")
      .arg(t)
      .arg(elapsed, 6)
      .arg(bytes)
      .arg(QString::fromUtf8(user), QString::fromUtf8(hier))
      .toUtf8();
}

QByteArray lines(qint64 from, int n) {
  QByteArray b;
  for (int i = 0; i < n; ++i) b += line(from + i);
  return b;
}

void append(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
  QCOMPARE(f.write(bytes), bytes.size());
}

void writeGz(const QString& path, const QByteArray& bytes) {
  gzFile f = gzopen(path.toLocal8Bit().constData(), "wb");
  QVERIFY(f);
  QCOMPARE(gzwrite(f, bytes.constData(), unsigned(bytes.size())), int(bytes.size()));
  QCOMPARE(gzclose(f), Z_OK);
}

ino_t inodeOf(const QString& path) {
  struct stat st {};
  return stat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_ino : 0;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 scalar(Database& db, const QString& sql) {
  Statement st = db.prepare(sql);
  return st.step() ? st.int64(0) : -1;
}

// The row as one text, columns joined by "|".
QString rowText(Database& db, const QString& where) {
  Statement st = db.prepare(
      "SELECT logdate, logtime, clientusername, DestHostIP, Processingtime, bytessent, bytesrecvd"
      " FROM proxy WHERE " +
      where + " ORDER BY rowid LIMIT 1");
  if (!st.step()) return QString();
  QStringList cols;
  for (int i = 0; i < 7; ++i) cols << st.value(i).toString();
  return cols.join('|');
}

// Sets TZ for the test and restores it.
class ZoneGuard {
 public:
  explicit ZoneGuard(const QByteArray& tz)
      : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", tz);
    tzset();
  }
  ~ZoneGuard() {
    if (had_)
      qputenv("TZ", old_);
    else
      qunsetenv("TZ");
    tzset();
  }

 private:
  QByteArray old_;
  bool had_;
};

}  // namespace

class TestSquidImport : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    db_ = std::make_unique<Database>(Database::open(env_->databasePath()));
    log_ = env_->root() + "/access.log";
    warnings_.clear();
  }
  void cleanup() {
    db_.reset();
    env_.reset();
  }

  // The real Squid 5.7 log: every entry with a server address becomes a row,
  // the cache hits and errors without one are counted. The denied requests
  // (6 TCP_DENIED/407, and three that Squid answered itself) are rows too,
  // never charged.
  void realSquidLog() {
    const auto r = import({kFixture}, utc());
    QCOMPARE(r.size(), size_t(1));
    QCOMPARE(r[0].linesRead, 199);
    QCOMPARE(r[0].rowsAdded, 76);
    QCOMPARE(r[0].denied, 9);
    QCOMPARE(r[0].cacheHits, 123);
    QCOMPARE(r[0].rejected, 0);
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy"), 76);
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy WHERE Denied = 0"), 67);
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy WHERE Denied = 1 AND DestHostIP IS NULL"), 8);
    QCOMPARE(scalar(*db_,
                    "SELECT count(*) FROM proxy WHERE ResultCode = 'NONE_NONE'"
                    " AND HttpStatus = 503 AND DestHostIP = '127.0.0.1' AND Denied = 1"),
             1);
    QCOMPARE(rowText(*db_, "1"), QString("2026-12-22|00:42:27|-|127.0.0.1|14|-|2646"));
    QCOMPARE(rowText(*db_, "clientusername = 'li.wei' AND bytesrecvd = 1200235"),
             QString("2026-12-22|00:42:37|li.wei|127.0.0.1|7|-|1200235"));
    QCOMPARE(rowText(*db_, "Processingtime = 2503"),
             QString("2026-12-22|00:42:45|-|127.0.0.1|2503|-|180229"));
    QCOMPARE(r[0].summary(), kFixture +
                                 ": 199 lines read, 76 rows added (9 denied, not charged), "
                                 "123 skipped (123 cache hits)");
  }

  void lineToRow_data() {
    QTest::addColumn<QString>("format");  // empty: the native format
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("row");  // user|address|elapsed|sent|received

    const int row = int(SquidConverter::Outcome::Row);
    const int bad = int(SquidConverter::Outcome::Malformed);
    QTest::newRow("squid 5 miss") << QString() << line(1797900147) << row
                                  << "alice|192.0.2.7|250|-|1000";
    QTest::newRow("squid 2 hierarchy") << QString() << line(1797900147, "bob", "DIRECT/203.0.113.5")
                                       << row << "bob|203.0.113.5|250|-|1000";
    QTest::newRow("ipv4-mapped server")
        << QString() << line(1797900147, "bob", "HIER_DIRECT/::ffff:198.51.100.1") << row
        << "bob|198.51.100.1|250|-|1000";
    QTest::newRow("encoded user name with a blank: kept as logged")
        << QString() << line(1797900147, "li%20wei%e6%9d%8e", "HIER_DIRECT/192.0.2.7") << row
        << QString::fromUtf8("li%20wei%e6%9d%8e|192.0.2.7|250|-|1000");
    QTest::newRow("user name in GB18030")
        << QString() << line(1797900147, "%D5%C5%C8%FD", "HIER_DIRECT/192.0.2.7") << row
        << QString::fromUtf8("张三|192.0.2.7|250|-|1000");
    QTest::newRow("headers after the fields")
        << QString() << QByteArray(line(1797900147)).replace("\n", " [Host: x] [-]") << row
        << "alice|192.0.2.7|250|-|1000";
    QTest::newRow("cache hit")
        << QString()
        << QByteArray(line(1797900147, "alice", "HIER_NONE/-")).replace("TCP_MISS", "TCP_MEM_HIT")
        << int(SquidConverter::Outcome::CacheHit) << QString();
    QTest::newRow("no server, no hit")
        << QString() << line(1797900147, "alice", "HIER_NONE/-")
        << int(SquidConverter::Outcome::NoServerAddress) << QString();
    QTest::newRow("ipv6 server, canonical text")
        << QString() << line(1797900147, "alice", "HIER_DIRECT/2001:DB8:0:0::1") << row
        << "alice|2001:db8::1|250|-|1000";
    QTest::newRow("parent by name")
        << QString() << line(1797900147, "alice", "FIRST_UP_PARENT/proxy2")
        << int(SquidConverter::Outcome::NotAddress) << QString();
    QTest::newRow("empty") << QString() << QByteArray() << bad << QString();
    QTest::newRow("garbage") << QString() << QByteArray("GET / HTTP/1.1") << bad << QString();
    QTest::newRow("cut short") << QString() << line(1797900147).left(40) << bad << QString();
    QTest::newRow("bad bytes") << QString()
                               << QByteArray(line(1797900147)).replace(" 1000 ", " 1e3 ") << bad
                               << QString();
    QTest::newRow("bad time") << QString()
                              << QByteArray(line(1797900147)).replace("1797900147", "17979x0147")
                              << bad << QString();
    QTest::newRow("year 10000") << QString() << line(253402300800) << bad << QString();
    const QString withSent =
        "logformat upload %ts.%03tu %6tr %>a %Ss/%03>Hs %<st %>st %rm %ru %[un %Sh/%<a %mt";
    QTest::newRow("request size") << withSent
                                  << QByteArray(
                                         "1797900147.656     14 10.1.0.5 TCP_MISS/200 2646 731 GET "
                                         "http://x/ bob HIER_DIRECT/192.0.2.9 text/html")
                                  << row << "bob|192.0.2.9|14|731|2646";
    QTest::newRow("custom order") << "%un %<a %ts %tr %<st"
                                  << QByteArray("carol 192.0.2.1 1797900147 99 5") << row
                                  << "carol|192.0.2.1|99|-|5";
  }
  void lineToRow() {
    QFETCH(QString, format);
    QFETCH(QByteArray, text);
    QFETCH(int, outcome);
    QFETCH(QString, row);
    SquidImportOptions o = utc();
    if (!format.isEmpty()) {
      QString error;
      QVERIFY2(SquidFormat::compile(format, &o.format, &error), qPrintable(error));
    }
    SquidConverter importer(o);
    ProxyRow r;
    const char* why = nullptr;
    const QByteArray t = text.endsWith('\n') ? text.chopped(1) : text;
    QCOMPARE(int(importer.convert(std::string_view(t.constData(), size_t(t.size())), &r, &why)),
             outcome);
    if (outcome == int(SquidConverter::Outcome::Row)) {
      auto str = [](std::string_view v) {
        return QString::fromUtf8(v.data(), qsizetype(v.size()));
      };
      auto num = [](int64_t v) { return v < 0 ? QString("-") : QString::number(v); };
      QCOMPARE(QStringList({str(r.clientusername), str(r.destHostIp), num(r.processingTime),
                            num(r.bytesSent), num(r.bytesRecvd)})
                   .join('|'),
               row);
      QCOMPARE(QString::fromLatin1(r.logdate, 10) + ' ' + QString::fromLatin1(r.logtime, 8),
               QString("2026-12-22 00:42:27"));
    } else if (outcome == int(SquidConverter::Outcome::Malformed)) {
      QVERIFY(why);
    }
  }

  // What the log says beside the billed columns: host, result code, status,
  // and whether Squid denied the request.
  void logColumns_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("columns");  // DestHost|ResultCode|HttpStatus|Denied|DestHostIP
    auto entry = [](const char* code, const char* bytes, const char* method, const char* url,
                    const char* hier) {
      return QByteArray("1797900147.123    250 10.1.0.5 ") + code + " " + bytes + " " + method +
             " " + url + " alice " + hier + " text/html";
    };
    QTest::newRow("miss") << entry("TCP_MISS/200", "1000", "GET", "http://WWW.Example.COM:8080/a?b",
                                   "HIER_DIRECT/192.0.2.7")
                          << "www.example.com|TCP_MISS|200|0|192.0.2.7";
    QTest::newRow("connect") << entry("TCP_TUNNEL/200", "5000", "CONNECT", "Mail.Example.org:443",
                                      "HIER_DIRECT/192.0.2.8")
                             << "mail.example.org|TCP_TUNNEL|200|0|192.0.2.8";
    QTest::newRow("user in url") << entry("TCP_MISS/200", "1", "GET", "ftp://u:p@ftp.example/x",
                                          "HIER_DIRECT/192.0.2.9")
                                 << "ftp.example|TCP_MISS|200|0|192.0.2.9";
    QTest::newRow("ipv6 literal") << entry("TCP_MISS/200", "1", "GET", "http://[2001:DB8::1]:80/",
                                           "HIER_DIRECT/192.0.2.9")
                                  << "2001:db8::1|TCP_MISS|200|0|192.0.2.9";
    QTest::newRow("no host in url")
        << entry("TCP_MISS/200", "1", "GET", "/index.html", "HIER_DIRECT/192.0.2.10")
        << "192.0.2.10|TCP_MISS|200|0|192.0.2.10";
    QTest::newRow("denied, no server")
        << entry("TCP_DENIED/407", "3585", "GET", "http://a.example/", "HIER_NONE/-")
        << "a.example|TCP_DENIED|407|1|";
    QTest::newRow("denied reply") << entry("TCP_DENIED_REPLY/403", "10", "GET", "http://b.example/",
                                           "HIER_DIRECT/192.0.2.11")
                                  << "b.example|TCP_DENIED_REPLY|403|1|192.0.2.11";
    QTest::newRow("squid's own error page")
        << entry("NONE_NONE/503", "0", "CONNECT", "c.example:443", "HIER_DIRECT/192.0.2.12")
        << "c.example|NONE_NONE|503|1|192.0.2.12";
    QTest::newRow("invalid request")
        << entry("NONE_NONE/400", "3444", "THIS", "error:invalid-request", "HIER_NONE/-")
        << "|NONE_NONE|400|1|";
    QTest::newRow("nothing answered")
        << entry("NONE/000", "0", "-", "error:transaction-end-before-headers", "HIER_NONE/-")
        << "|NONE|0|1|";
    QTest::newRow("aborted, nothing received")
        << entry("TCP_MISS_ABORTED/000", "0", "GET", "http://d.example/", "HIER_DIRECT/192.0.2.13")
        << "d.example|TCP_MISS_ABORTED|0|1|192.0.2.13";
    QTest::newRow("aborted after a transfer")
        << entry("TCP_MISS_ABORTED/200", "24388163", "GET", "http://e.example/big",
                 "HIER_DIRECT/192.0.2.14")
        << "e.example|TCP_MISS_ABORTED|200|0|192.0.2.14";
  }
  void logColumns() {
    QFETCH(QByteArray, text);
    QFETCH(QString, columns);
    SquidConverter importer(utc());
    ProxyRow r;
    const char* why = nullptr;
    QCOMPARE(
        int(importer.convert(std::string_view(text.constData(), size_t(text.size())), &r, &why)),
        int(SquidConverter::Outcome::Row));
    auto str = [](std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); };
    QCOMPARE(QStringList({str(r.destHost), str(r.resultCode), QString::number(r.httpStatus),
                          QString::number(r.denied), str(r.destHostIp)})
                 .join('|'),
             columns);
  }

  // A wrong password gives TCP_DENIED/407 with the name that was typed:
  // such requests, and those Squid answered itself, are kept for the reports
  // but put nothing on anybody's bill, whatever the options.
  void deniedNeverCharged() {
    env_->writeBytes(
        log_, line(1797900147, "alice", "HIER_DIRECT/192.0.2.7", 1000) +
                  "1797900148.000      3 10.1.0.9 TCP_DENIED/407 3585 GET http://x.example/ bob"
                  " HIER_NONE/- text/html\n"
                  "1797900149.000   4000 10.1.0.9 NONE_NONE/503 0 CONNECT x.example:443 bob"
                  " HIER_DIRECT/192.0.2.7 -\n"
                  "1797900150.000   5000 10.1.0.9 TCP_MISS_ABORTED/000 0 GET http://x.example/ bob"
                  " HIER_DIRECT/192.0.2.7 -\n");
    db_->exec(
        "INSERT INTO IPZone (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type)"
        " VALUES ('0.0.0.0', '255.255.255.255', 1, 1, 1, 3);"
        "INSERT INTO timezone (StartupTime, EndTime, TimeFee, Rate, Type)"
        " VALUES ('00:00:00', '23:59:59', 1, 1, 3);");
    QProcess p;
    p.start(QIVCTL_PATH, {"import-squid", "--utc", "--no-server-address", "0.0.0.1", log_});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
             log_ + ": 4 lines read, 4 rows added (3 denied, not charged), 0 skipped\n");
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy WHERE Denied = 1 AND clientusername = 'bob'"),
             3);
    p.start(QIVCTL_PATH, {"bill", "2026-12-01", "0:00:00", "2027-01-01", "0:00:00"});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM output WHERE Name = 'bob'"), 0);
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM output WHERE Name = 'alice'"), 1);
  }

  void badFormats_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown code") << "%ts %tr %<st %<a %{Referer}>h"
                                  << "unsupported format code %{Referer}>h";
    QTest::newRow("no server") << "%ts %tr %<st"
                               << "the format lacks %<a";
    QTest::newRow("joined") << "%ts%tr %<st %<a"
                            << "format codes must be separated by a character: %tr";
    QTest::newRow("twice") << "%ts %tr %<st %<a %tr"
                           << "format code %tr appears twice";
  }
  void badFormats() {
    QFETCH(QString, format);
    QFETCH(QString, error);
    SquidFormat f;
    QString got;
    QVERIFY(!SquidFormat::compile(format, &f, &got));
    QCOMPARE(got, error);
  }

  // 1797900147 is 00:42:27 UTC on 22 December 2026.
  void timeZones_data() {
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<bool>("utc");
    QTest::addColumn<QString>("expected");
    QTest::newRow("local east") << QByteArray("CST-8") << false << "2026-12-22|08:42:27";
    QTest::newRow("local west, day before") << QByteArray("EST5") << false << "2026-12-21|19:42:27";
    QTest::newRow("utc whatever the zone") << QByteArray("EST5") << true << "2026-12-22|00:42:27";
  }
  void timeZones() {
    QFETCH(QByteArray, tz);
    QFETCH(bool, utc);
    QFETCH(QString, expected);
    ZoneGuard zone(tz);
    env_->writeBytes(log_, line(1797900147));
    SquidImportOptions o;
    o.utc = utc;
    import({log_}, o);
    Statement st = db_->prepare("SELECT logdate || '|' || logtime FROM proxy");
    QVERIFY(st.step());
    QCOMPARE(st.text(0), expected);
  }

  // Daylight saving time: the same zone gives different offsets in summer and winter.
  void daylightSaving() {
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // 1782000000 is 2026-06-21 00:00:00 UTC.
    env_->writeBytes(log_, line(1782000000) + line(1797900147));
    SquidImportOptions o;
    import({log_}, o);
    Statement st = db_->prepare("SELECT logdate || ' ' || logtime FROM proxy ORDER BY rowid");
    QVERIFY(st.step());
    QCOMPARE(st.text(0), QString("2026-06-21 02:00:00"));
    QVERIFY(st.step());
    QCOMPARE(st.text(0), QString("2026-12-22 01:42:27"));
  }

  // With an address for them, the entries that name no server are kept and
  // can be billed as a class of their own.
  void noServerAddressStored() {
    SquidImportOptions o = utc();
    o.noServerAddress = "0.0.0.1";
    const auto r = import({kFixture}, o);
    QCOMPARE(r[0].rowsAdded, 199);
    QCOMPARE(r[0].skipped(), 0);
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy WHERE DestHostIP = '0.0.0.1'"), 123);
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy WHERE DestHostIP IS NULL AND Denied = 1"), 8);
    // nobody's request was denied: it reached no server.
    QCOMPARE(rowText(*db_, "clientusername = 'nobody'"),
             QString("2026-12-22|00:42:34|nobody||3|-|3585"));
  }

  void userFromAddress() {
    env_->writeBytes(log_, line(1797900147, "-") + line(1797900148, "bob"));
    SquidImportOptions o = utc();
    o.userFromAddress = true;
    import({log_}, o);
    Statement st = db_->prepare("SELECT clientusername FROM proxy ORDER BY rowid");
    QVERIFY(st.step());
    QCOMPARE(st.text(0), QString("10.1.0.5"));
    QVERIFY(st.step());
    QCOMPARE(st.text(0), QString("bob"));
  }

  // Bad lines are counted, the first few reported with their line numbers,
  // and the good ones around them kept.
  void malformedLines() {
    QByteArray text = line(1797900147);
    for (int i = 0; i < 7; ++i) text += "junk " + QByteArray::number(i) + "\x1b[2J\n";
    text += line(1797900148);
    env_->writeBytes(log_, text);
    const auto r = import({log_}, utc());
    QCOMPARE(r[0].linesRead, 9);
    QCOMPARE(r[0].rowsAdded, 2);
    QCOMPARE(r[0].rejected, 7);
    QCOMPARE(warnings_.size(), SquidImporter::kReportedPerFile);
    QCOMPARE(warnings_[0], log_ + ":2: does not follow the log format: junk 0?[2J");
    QVERIFY(warnings_[4].startsWith(log_ + ":6: "));
    QCOMPARE(r[0].summary(), log_ +
                                 ": 9 lines read, 2 rows added, 0 skipped, 7 rejected (7 does "
                                 "not follow the log format)");

    // A line longer than any log line is skipped, and the next one read.
    append(log_, QByteArray(3 << 20, 'x') + "\n" + line(1797900149) + QByteArray(2 << 20, 'y'));
    const auto more = import({log_}, utc());
    QCOMPARE(more[0].linesRead, 2);
    QCOMPARE(more[0].rejected, 1);
    QCOMPARE(more[0].rowsAdded, 1);
    QVERIFY(more[0].partialLine);
    QVERIFY(warnings_.last().startsWith(log_ + ":10: line too long"));
  }

  // Appending, a partial last line, a run with nothing new, and line numbers
  // that go on from the previous run.
  void incremental() {
    env_->writeBytes(log_, lines(1797900100, 3) + line(1797900103).left(30));
    auto r = import({log_}, utc());
    QCOMPARE(r[0].rowsAdded, 3);
    QVERIFY(r[0].partialLine);
    QVERIFY(r[0].summary().endsWith("; unterminated last line left for the next run"));

    r = import({log_}, utc());
    QCOMPARE(r[0].linesRead, 0);
    QCOMPARE(r[0].rowsAdded, 0);

    append(log_, line(1797900103).mid(30) + "broken\n" + line(1797900104));
    r = import({log_}, utc());
    QCOMPARE(r[0].linesRead, 3);
    QCOMPARE(r[0].rowsAdded, 2);
    QVERIFY(!r[0].partialLine);
    QVERIFY(warnings_.last().startsWith(log_ + ":5: "));

    r = import({log_, log_}, utc());  // named twice in one run
    QCOMPARE(r[0].rowsAdded + r[1].rowsAdded, 0);
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy"), 5);
    QCOMPARE(scalar(*db_, "SELECT count(DISTINCT logtime) FROM proxy"), 5);
  }

  // Squid renames the log and starts a new one; logrotate later compresses
  // the old one. Each line is imported exactly once.
  void rotation() {
    env_->writeBytes(log_, lines(1797900000, 4));
    import({log_}, utc());
    append(log_, lines(1797900004, 2));  // written after the run, before rotation
    QVERIFY(QFile::rename(log_, log_ + ".1"));
    env_->writeBytes(log_, lines(1797900100, 3));
    auto r = import({log_ + ".1", log_}, utc());
    QCOMPARE(r[0].rowsAdded, 2);
    QCOMPARE(r[1].rowsAdded, 3);

    writeGz(log_ + ".1.gz", readAll(log_ + ".1"));
    QVERIFY(QFile::remove(log_ + ".1"));
    r = import({log_ + ".1.gz", log_}, utc());
    QCOMPARE(r[0].linesRead, 0);
    QCOMPARE(r[1].linesRead, 0);
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy"), 9);
  }

  // copytruncate: the log is emptied in place and written anew; its new first
  // line makes it a new log, read from the start.
  void truncation() {
    env_->writeBytes(log_, lines(1797900000, 5));
    import({log_}, utc());
    const ino_t before = inodeOf(log_);
    QVERIFY(QFile(log_).resize(0));
    auto r = import({log_}, utc());
    QCOMPARE(r[0].linesRead, 0);
    append(log_, lines(1797900200, 2));
    QCOMPARE(inodeOf(log_), before);
    r = import({log_}, utc());
    QCOMPARE(r[0].rowsAdded, 2);
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy"), 7);

    // The same first line but less text than was read before: nothing is read twice.
    env_->writeBytes(log_, lines(1797900200, 1));
    r = import({log_}, utc());
    QVERIFY(r[0].shorter);
    QCOMPARE(r[0].rowsAdded, 0);
    QVERIFY(r[0].error.isEmpty());
  }

  // `echo > access.log` empties a log but leaves a blank line at its start:
  // the next log written there must not be taken for the last one.
  void emptiedWithBlankLine() {
    env_->writeBytes(log_, "\n" + lines(1797900000, 5));
    QCOMPARE(import({log_}, utc())[0].rowsAdded, 5);
    env_->writeBytes(log_, "\n");
    QCOMPARE(import({log_}, utc())[0].linesRead, 0);
    append(log_, lines(1797900200, 2));
    const auto r = import({log_}, utc());
    QCOMPARE(r[0].linesRead, 3);
    QCOMPARE(r[0].rowsAdded, 2);
    QVERIFY(!r[0].shorter);
    QVERIFY(warnings_.last().startsWith(log_ + ":1: "));
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy"), 7);
  }

  void gzipInput() {
    writeGz(log_ + ".gz", readAll(kFixture));
    auto r = import({log_ + ".gz"}, utc());
    QCOMPARE(r[0].rowsAdded, 76);
    QCOMPARE(rowText(*db_, "1"), QString("2026-12-22|00:42:27|-|127.0.0.1|14|-|2646"));
    // The plain copy is the same log.
    r = import({kFixture}, utc());
    QCOMPARE(r[0].linesRead, 0);
  }

  // A damaged file adds nothing; the other files of the run are kept.
  void damagedGzip() {
    writeGz(log_ + ".gz", readAll(kFixture));
    QByteArray gz = readAll(log_ + ".gz");
    env_->writeBytes(log_ + ".gz", gz.left(gz.size() / 2));
    env_->writeBytes(log_, lines(1797900000, 2));
    const auto r = import({log_ + ".gz", log_, env_->root() + "/missing.log"}, utc());
    QVERIFY(!r[0].error.isEmpty());
    QCOMPARE(r[0].rowsAdded, 0);
    QCOMPARE(r[1].rowsAdded, 2);
    QCOMPARE(r[2].error, QString("No such file or directory"));
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy"), 2);
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM importstate"), 1);
  }

  // A run that fails on the database keeps the batches it wrote, each with
  // its position, and rolls back the one under way: the next run adds exactly
  // what is missing.
  void interruptedRun() {
    env_->writeBytes(log_, lines(1797900000, 3));
    import({log_}, utc());
    append(log_, lines(1797900003, 20));
    env_->writeBytes(log_ + ".2", lines(1797800000, 10));
    db_->exec(
        "CREATE TEMP TRIGGER stop AFTER INSERT ON proxy"
        " WHEN (SELECT count(*) FROM proxy) >= 20 BEGIN SELECT RAISE(FAIL, 'stopped'); END");
    SquidImporter importer(*db_, utc());
    QVERIFY_THROWS_EXCEPTION(DbError, importer.run({log_ + ".2", log_}));
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy"), 13);
    QCOMPARE(scalar(*db_, "SELECT Offset FROM importstate WHERE Path = '" + log_ + "'"),
             lines(1797900000, 3).size());
    db_->exec("DROP TRIGGER stop");
    const auto r = import({log_ + ".2", log_}, utc());
    QCOMPARE(r[0].rowsAdded, 0);
    QCOMPARE(r[1].rowsAdded, 20);
    QCOMPARE(scalar(*db_, "SELECT count(DISTINCT logdate || logtime) FROM proxy"), 33);
  }

  // A log imported by a qiv that did not record its rows per batch: read
  // again only when none of its lines became a row, as after a run with the
  // wrong format, whose lines that qiv did not keep.
  void rescanOfAnOlderImport() {
    env_->writeBytes(log_, lines(1797900000, 3));
    QCOMPARE(import({log_}, utc())[0].rowsAdded, 3);
    // As an older qiv left it: no records, the new columns Null.
    db_->exec("DELETE FROM importrows; UPDATE proxy SET Denied = NULL, DestHost = NULL");
    SquidImporter importer(*db_, utc());
    QString why;
    QVERIFY(!importer.forget(log_, &why));
    QVERIFY2(why.contains("3 such rows lie between 2026-12-22 and 2026-12-22"), qPrintable(why));
    QCOMPARE(scalar(*db_, "SELECT Lines FROM importstate"), 3);
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy"), 3);

    // The wrong-format run of an older qiv: the position moved, no row came.
    db_->exec("DELETE FROM proxy");
    QVERIFY2(importer.forget(log_, &why), qPrintable(why));
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM importstate"), 0);
    QCOMPARE(import({log_}, utc())[0].rowsAdded, 3);
  }

  // The rows of a log are its own even after the newest rows were deleted:
  // the rowids of another log's later rows are never those of the first.
  void rescanTakesBackOnlyItsOwnRows() {
    env_->writeBytes(log_, lines(1797900000, 3));
    import({log_}, utc());
    db_->exec("DELETE FROM proxy WHERE rowid = 3");  // the newest row, by hand
    env_->writeBytes(log_ + ".b", lines(1797800000, 2));
    import({log_ + ".b"}, utc());
    QCOMPARE(scalar(*db_, "SELECT min(rowid) FROM proxy WHERE logdate < '2026-12-22'"), 4);
    SquidImporter importer(*db_, utc());
    QString why;
    QVERIFY2(importer.forget(log_ + ".b", &why), qPrintable(why));
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy"), 2);
    QCOMPARE(import({log_ + ".b"}, utc())[0].rowsAdded, 2);
    QCOMPARE(scalar(*db_, "SELECT count(DISTINCT logdate || logtime) FROM proxy"), 4);
  }

  // Rows deleted or renumbered since (VACUUM may renumber them): a rescan
  // that cannot be sure which rows are the log's own changes nothing.
  void rescanRefusedWhenItsRowsChanged_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("a row deleted") << "DELETE FROM proxy WHERE rowid = 4";
    QTest::newRow("rows renumbered") << "UPDATE proxy SET rowid = rowid + 10";
    QTest::newRow("an elapsed time edited")
        << "UPDATE proxy SET Processingtime = 1 WHERE rowid = 4";
  }
  void rescanRefusedWhenItsRowsChanged() {
    QFETCH(QString, change);
    env_->writeBytes(log_, lines(1797900000, 3));
    env_->writeBytes(log_ + ".b", lines(1797800000, 2));
    import({log_ + ".b", log_}, utc());
    db_->exec(change);
    const qint64 rows = scalar(*db_, "SELECT count(*) FROM proxy");
    SquidImporter importer(*db_, utc());
    QString why;
    QVERIFY(!importer.forget(log_, &why));
    QVERIFY2(why.contains("the rows that lines 1 to 3 gave have changed since"), qPrintable(why));
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy"), rows);
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM importstate"), 2);

    // From the command line: the reason on standard error, exit status 1.
    QProcess p;
    p.start(QIVCTL_PATH, {"import-squid", "--utc", "--rescan", log_});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
             "import-squid: " + log_ + ": cannot be read again from its start: " + why + "\n");
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy"), rows);
  }

  // Rows numbered again (VACUUM, a dump read back), then a rescan, a retry
  // of rejected lines or a purge: a run over an hour finds the row that moved
  // to another rowid.
  void renumberedRowsFound_data() {
    QTest::addColumn<QString>("step");
    QTest::newRow("nothing in between") << "none";
    QTest::newRow("rescan of an earlier log") << "rescan";
    QTest::newRow("retry of a rejected line") << "retry";
    QTest::newRow("purge of nothing") << "purge";
  }
  void renumberedRowsFound() {
    QFETCH(QString, step);
    env_->writeBytes(log_, lines(1797900000, 3));
    // 2026-12-20 20:53:20 and, two hours later, 22:53:20.
    env_->writeBytes(log_ + ".b", line(1797800000, "carol") + line(1797807200, "bob"));
    import({log_, log_ + ".b"}, utc());
    db_->exec(
        "INSERT INTO IPZone (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type)"
        " VALUES ('0.0.0.0', '255.255.255.255', 1, 1, 1, 3);"
        "INSERT INTO timezone (StartupTime, EndTime, TimeFee, Rate, Type)"
        " VALUES ('00:00:00', '23:59:59', 1, 1, 3);");
    // Carol's row deleted and the file written anew: bob's row moves down.
    db_->exec(
        "DELETE FROM proxy WHERE clientusername = 'carol';"
        " UPDATE proxy SET rowid = rowid - 1 WHERE clientusername = 'bob'");
    if (step == "rescan") {
      SquidImporter importer(*db_, utc());
      QString why;
      QVERIFY2(importer.forget(log_, &why), qPrintable(why));
    } else if (step == "retry") {
      db_->exec(
          "INSERT INTO rejected (Path, LogKey, Line, Reason, Text) SELECT 'x', FirstLineHash, 9, "
          "'r', '" +
          QString::fromLatin1(line(1797900100, "dave").trimmed()) + "' FROM importstate LIMIT 1");
      SquidImporter importer(*db_, utc());
      QCOMPARE(importer.retryRejected().rowsAdded, 1);
    } else if (step == "purge") {
      QProcess p;
      p.start(QIVCTL_PATH, {"purge", "--before", "2000-01-01", "--yes"});
      QVERIFY(p.waitForFinished());
      QCOMPARE(p.exitCode(), 0);
    }
    QProcess p;
    p.start(QIVCTL_PATH, {"bill", "2026-12-20", "22:00:00", "2026-12-20", "23:00:00"});
    QVERIFY(p.waitForFinished());
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM output WHERE Name = 'bob'"), 1);
  }

  // The connection's cache and checkpoint, changed for the import, are its
  // own again afterwards.
  void connectionGivenBack() {
    db_->exec("PRAGMA cache_size = -3000");
    env_->writeBytes(log_, lines(1797900000, 3));
    QCOMPARE(import({log_}, utc())[0].rowsAdded, 3);
    QCOMPARE(scalar(*db_, "PRAGMA cache_size"), -3000);
    QCOMPARE(scalar(*db_, "PRAGMA wal_autocheckpoint"), 16384);
  }

  // qiv may be reading the database meanwhile.
  void whileAnotherConnectionReads() {
    env_->writeBytes(log_, lines(1797900000, 3));
    import({log_}, utc());
    Database reader = Database::open(env_->databasePath(), Database::Mode::ReadOnly);
    Statement scan = reader.prepare("SELECT * FROM proxy");
    QVERIFY(scan.step());  // a read transaction stays open
    append(log_, lines(1797900003, 2));
    QCOMPARE(import({log_}, utc())[0].rowsAdded, 2);
  }

  // Another program keeps the write lock past the wait: the import stops
  // with trouble with the database (qivctl import-squid exits with 4 for
  // it, not 1), and nothing of the log is taken as read.
  void lockHeldPastTheWait() {
    env_->writeBytes(log_, lines(1797900000, 3));
    {
      Database other = Database::open(env_->databasePath());
      Transaction hold(other);
      other.exec("INSERT INTO emails (name, email) VALUES ('held', 'held')");
      setLockWaitLimit(300);
      const auto unlimited = qScopeGuard([] { setLockWaitLimit(-1); });
      try {
        import({log_}, utc());
        QFAIL("the import went through a held lock");
      } catch (const DbError& e) {
        QVERIFY2(e.isDatabaseTrouble(), qPrintable(e.message()));
        QVERIFY2(e.message().contains("database is locked"), qPrintable(e.message()));
      }
    }
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM importstate"), 0);
    QCOMPARE(import({log_}, utc())[0].rowsAdded, 3);
  }

  void command() {
    QProcess p;
    p.start(QIVCTL_PATH, {"import-squid", "--utc", kFixture});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
             kFixture +
                 ": 199 lines read, 76 rows added (9 denied, not charged), 123 skipped (123 "
                 "cache hits)\n");
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy"), 76);

    p.start(QIVCTL_PATH, {"import-squid", kFixture, env_->root() + "/missing.log"});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAllStandardOutput().contains("0 lines read"));
    QVERIFY(p.readAllStandardError().contains("missing.log: could not be read"));

    for (const QStringList& bad :
         {QStringList{"import-squid"}, QStringList{"import-squid", "--bogus", kFixture},
          QStringList{"import-squid", "--no-server-address", "x", kFixture},
          QStringList{"import-squid", "--format", "%ts", kFixture}}) {
      p.start(QIVCTL_PATH, bad);
      QVERIFY(p.waitForFinished());
      QCOMPARE(p.exitCode(), 2);
    }
  }

  // An import that waits for more of its log holds no lock, and what it has
  // committed matches its recorded position.
  void killedWhileWaiting() {
    const QString fifo = env_->root() + "/fifo.log";
    QCOMPARE(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    sqlite3_busy_timeout(db_->handle(), 0);
    QProcess p;
    p.start(QIVCTL_PATH, {"import-squid", fifo});
    QVERIFY(p.waitForStarted());
    QFile f(fifo);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray text = lines(1797900000, 20000);
    QCOMPARE(f.write(text), text.size());
    QTRY_VERIFY_WITH_TIMEOUT(scalar(*db_, "SELECT count(*) FROM proxy") > 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!hasWriter(), 5000);
    p.kill();
    QVERIFY(p.waitForFinished());
    f.close();
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy"),
             scalar(*db_, "SELECT Lines FROM importstate"));
  }

  // kill -9 in the middle of a long import, then the cron job's next run:
  // every line is there once.
  void killedAndResumed() {
    constexpr int kLines = 300000;
    env_->writeBytes(log_, lines(1797000000, kLines));
    sqlite3_busy_timeout(db_->handle(), 5000);
    QProcess p;
    p.start(QIVCTL_PATH, {"import-squid", "--utc", log_});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(scalar(*db_, "SELECT count(*) FROM proxy") > 0, 20000);
    p.kill();
    QVERIFY(p.waitForFinished());
    const qint64 kept = scalar(*db_, "SELECT count(*) FROM proxy");
    QCOMPARE(kept, scalar(*db_, "SELECT Lines FROM importstate"));
    if (kept == kLines) QSKIP("the import ended before it was killed");
    p.start(QIVCTL_PATH, {"import-squid", "--utc", log_});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(scalar(*db_, "SELECT count(*) FROM proxy"), kLines);
    QCOMPARE(scalar(*db_, "SELECT count(DISTINCT logdate || logtime) FROM proxy"), kLines);
  }

 private:
  static SquidImportOptions utc() {
    SquidImportOptions o;
    o.utc = true;
    return o;
  }

  std::vector<SquidFileResult> import(const QStringList& files, const SquidImportOptions& o) {
    SquidImporter importer(*db_, o, [this](const QString& w) { warnings_ << w; });
    return importer.run(files);
  }

  // True while another connection holds the write lock.
  bool hasWriter() {
    try {
      db_->exec("BEGIN IMMEDIATE");
      db_->exec("ROLLBACK");
      return false;
    } catch (const DbError&) {
      return true;
    }
  }

  std::unique_ptr<test::TestEnv> env_;
  std::unique_ptr<Database> db_;
  QString log_;
  QStringList warnings_;
};

QTEST_GUILESS_MAIN(TestSquidImport)
#include "tst_squidimport.moc"
