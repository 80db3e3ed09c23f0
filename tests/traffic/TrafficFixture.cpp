/*
 * Builds one data folder for the traffic tests: the constructor writes a configuration and a Squid
 * log, then drives qivctl through init, import and bill. One further row goes straight into the
 * database between the import and the billing, so that the bill includes it. A failing command
 * does not stop the later ones, so callers must check ok() before they rely on any figure.
 */
#include "tests/traffic/TrafficFixture.h"

#include <QFile>

#include "store/Database.h"
#include "tests/support/ProcessRun.h"

namespace qiv::test {

// Holds markup and an ampersand so that a page that fails to escape the title shows it. kConfig
// repeats the text as T1, so change both together.
const QString TrafficFixture::kTitle = QStringLiteral("测试<i>单位</i> & 网络");

namespace {

const char* const kConfig =
    "[system]\n"
    "T1=测试<i>单位</i> & 网络\n"
    "[groups]\n"
    "staff=alice,bob\n"
    "[cheap]\n"
    "ipzone=10.0.0.0,10.255.255.255,0,1,0\n"
    "timezone=*,*,0,1\n"
    "[expensive]\n"
    "receive=10\n"
    "send=2\n"
    "timezone=*,*,6,1\n";

const char* const kFormat = "%ts.%03tu %6tr %>a %Ss/%03>Hs %<st %>st %rm %ru %[un %Sh/%<a %mt";

const char* const kLog =
    "1772445600.000  60000 192.0.2.10 TCP_MISS/200 1000000 1000 GET http://www.Example.com/a alice "
    "HIER_DIRECT/93.184.216.34 text/html\n"
    "1772449200.000 120000 192.0.2.10 TCP_TUNNEL/200 3000000 20000 CONNECT secure.example.net:443 "
    "alice HIER_DIRECT/198.51.100.7 -\n"
    "1772496300.000 600000 192.0.2.10 TCP_MISS/200 500000 500 GET http://www.example.com/b alice "
    "HIER_DIRECT/93.184.216.34 text/html\n"
    "1772452800.000   1000 192.0.2.11 TCP_DENIED/403 3500 300 GET http://blocked.example.org/ bob "
    "HIER_NONE/- text/html\n"
    "1772456400.000  30000 192.0.2.11 TCP_MISS/200 2000000 2000 GET http://intranet.example.cn/x "
    "bob HIER_DIRECT/10.1.2.3 text/html\n"
    "1772460000.000   5000 192.0.2.11 TCP_MISS/200 400000 400 GET http://[2001:db8::10]/v6 bob "
    "HIER_DIRECT/2001:db8::10 text/html\n"
    "1772524800.000      5 192.0.2.10 TCP_DENIED/403 0 200 CONNECT blocked.example.org:443 alice "
    "HIER_NONE/- -\n"
    "1772582400.000   1000 192.0.2.10 TCP_MISS/200 7777777 77 GET http://www.example.com/late "
    "alice HIER_DIRECT/93.184.216.34 text/html\n"
    "1772409599.000   1000 192.0.2.10 TCP_MISS/200 6666666 66 GET http://www.example.com/early "
    "alice HIER_DIRECT/93.184.216.34 text/html\n";

}  // namespace

TrafficFixture::TrafficFixture(const QString& qivctl) {
  TestEnv::writeCp936(env.configFilePath(), QString::fromUtf8(kConfig));
  // Keeps the first failure only, since later ones usually follow from it.
  auto run = [&](const QStringList& args) {
    const ProcessResult r = runProcess(qivctl, args);
    if (r.status != 0 && error_.isEmpty()) {
      error_ = args.join(' ') + QStringLiteral(": exit %1: %2").arg(r.status).arg(r.err);
    }
  };
  run({QStringLiteral("init")});
  const QString log = env.root() + QStringLiteral("/access.log");
  TestEnv::writeBytes(log, kLog);
  run({QStringLiteral("import-squid"), QStringLiteral("--utc"), QStringLiteral("--format"),
       QString::fromLatin1(kFormat), log});
  {
    // A row written before the log had a host column, as it stands in an
    // upgraded database.
    Database db = Database::open(env.databasePath());
    // The '-' for bytes sent has to count as 0, and the NULL host as an unknown site.
    db.exec(QStringLiteral(
        "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime, "
        "bytessent, bytesrecvd, DestHost, ResultCode, HttpStatus, Denied) VALUES "
        "('2026-03-03', '09:00:00', 'carol', '93.184.216.34', 1000, '-', 100000, NULL, NULL, "
        "NULL, NULL)"));
  }
  run({QStringLiteral("bill"), QStringLiteral("2026-03-02"), QStringLiteral("0:00:00"),
       QStringLiteral("2026-03-04"), QStringLiteral("0:00:00")});
}

}  // namespace qiv::test
