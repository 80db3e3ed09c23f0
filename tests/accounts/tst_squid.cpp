// qiv against a real Squid on loopback: basic authentication through the
// helper Squid ships, a member over the limit refused with 403, let through
// after a payment and qivctl overdue --write with Squid's reconfigure, and
// the access.log this Squid wrote imported and billed.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "tests/billing/BillingFixture.h"
#include "tests/postmail/SmtpServer.h"
#include "tests/support/ProcessRun.h"

using namespace qiv;

namespace {

// Used twice: the test is skipped when this file is absent, and squid.conf names it as the
// authentication program.
const char* const kHelper = "/usr/lib/squid/basic_ncsa_auth";

// Gives an empty array when the file cannot be opened, so it can go into a failure message even
// before Squid has written its log.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// One long test in which each step needs the state the last one left. The helpers read the
// members, so fetch works only once both ports are set and the two servers are up.
class TestSquid : public QObject {
  Q_OBJECT

  QString squid_;
  QString dir_;
  QString conf_;
  quint16 proxyPort_ = 0;
  quint16 webPort_ = 0;

  // The status a member's request through the proxy gets.
  int fetch(const QString& user, const QString& password) {
    // The page itself is thrown away and curl prints only the status code. Without an answer it
    // prints 000, which becomes 0 and matches none of the statuses the test waits for.
    const auto r = test::runProcess(
        QStringLiteral("curl"),
        {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-x",
         QStringLiteral("http://127.0.0.1:%1").arg(proxyPort_), "-U", user + ':' + password,
         QStringLiteral("http://127.0.0.1:%1/page.html").arg(webPort_)});
    return r.out.toInt();
  }
  // Squid reads its configuration again in the background: wait for it.
  bool waitFor(int status, const QString& user, const QString& password) {
    // Up to 100 requests with 100 ms between them, so about ten seconds plus the time the requests
    // take. It stops at the first match, which leaves one request with the awaited status in the
    // log.
    for (int i = 0; i < 100; ++i) {
      if (fetch(user, password) == status) return true;
      QTest::qWait(100);
    }
    return false;
  }
  test::ProcessResult qivctl(const QStringList& args) {
    return test::runProcess(QStringLiteral(QIVCTL_PATH), args, dir_, 60000);
  }

 private slots:
  void overLimitStoppedAtTheProxy() {
    // The folders are named because /usr/sbin is often not in an ordinary user's PATH.
    squid_ = QStandardPaths::findExecutable("squid", {"/usr/sbin", "/usr/bin"});
    if (squid_.isEmpty() || !QFile::exists(kHelper)) {
      QSKIP("Debian's squid is not installed (scripts/packages-test.txt lists it)");
    }
    // htpasswd writes the password file, curl makes the members' requests and python3 serves the
    // page behind the proxy.
    for (const char* tool : {"htpasswd", "curl", "python3"}) {
      if (QStandardPaths::findExecutable(tool).isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(tool)));
      }
    }
    test::BillingFixture fx;
    // The range covers every IPv4 address and the zone the whole day, so requests from loopback
    // are billed at whatever hour the test runs.
    fx.addRange("0.0.0.0", "255.255.255.255", 1, 1, 0, 3);
    fx.addZone("00:00:00", "23:59:59", 0, 1, 3);
    fx.addGroup("staff", "wang");
    fx.addGroup("staff", "li");
    // wang owes 5 yuan of a closed period; li has paid ahead.
    fx.db.exec(
        "INSERT INTO closings (StartDate, StartTime, EndDate, EndTime, StartKey, EndKey,"
        " ClosedAt) VALUES ('2000-01-01', '00:00:00', '2000-02-01', '00:00:00', 1, 2, 'x');"
        "INSERT INTO ledger (ClosingID, Name, FeeFen) VALUES (1, 'wang', 500)");
    // li has no ledger entry, so these 3 yuan are a credit. wang's 500 fen have no payment against
    // them.
    QCOMPARE(qivctl({"pay", "li", "3"}).status, 0);

    // Squid drops root for its own user, which must reach these files.
    dir_ = fx.env.root() + "/squid";
    QVERIFY(QDir().mkpath(dir_ + "/www"));
    for (const QString& d : {fx.env.root(), dir_}) {
      // One hex digit each for owner, current user, group and others; 7 is read, write and enter.
      QFile::setPermissions(d, QFileDevice::Permissions(0x7777));
    }
    // A page of known size, so the billed bytes can be compared with the number of fetches at the
    // end.
    test::TestEnv::writeBytes(dir_ + "/www/page.html", QByteArray(20000, 'x'));
    // The option -c creates the file and would empty an existing one, so only this first call has
    // it; the call for li adds to the file.
    QCOMPARE(
        test::runProcess("htpasswd", {"-b", "-c", "-m", dir_ + "/passwd", "wang", "pw-w"}).status,
        0);
    QCOMPARE(test::runProcess("htpasswd", {"-b", "-m", dir_ + "/passwd", "li", "pw-l"}).status, 0);
    // Squid reads the file named in the acl when it loads its configuration, so the file has to be
    // there before the start. Empty, it holds nobody back.
    test::TestEnv::writeBytes(dir_ + "/overdue", "");
    // Readable for everyone, since the helper runs as Squid's user and not as the one who wrote
    // the file.
    QFile::setPermissions(dir_ + "/passwd", QFileDevice::Permissions(0x6644));

    proxyPort_ = quint16(test::SmtpServer::freePort());
    webPort_ = quint16(test::SmtpServer::freePort());
    conf_ = dir_ + "/squid.conf";
    // Squid takes the first http_access line that matches, so the order counts: no valid login is
    // turned away first, then the overdue, and only then are members let in. The word all at the
    // end of the overdue line makes the refusal a plain 403; a line ending in a login acl would
    // ask for the password again with 407. Caching is off, so each page comes from the web server.
    // The first arg call fills %1, the second %2 and %3.
    test::TestEnv::writeBytes(conf_, QStringLiteral("http_port 127.0.0.1:%1\n"
                                                    "pid_filename %2/squid.pid\n"
                                                    "cache_log %2/cache.log\n"
                                                    "access_log stdio:%2/access.log squid\n"
                                                    "coredump_dir %2\n"
                                                    "cache deny all\n"
                                                    "shutdown_lifetime 0 seconds\n"
                                                    "auth_param basic program %3 %2/passwd\n"
                                                    "auth_param basic realm qiv\n"
                                                    "acl members proxy_auth REQUIRED\n"
                                                    "acl qiv_overdue proxy_auth \"%2/overdue\"\n"
                                                    "http_access deny !members\n"
                                                    "http_access deny qiv_overdue all\n"
                                                    "http_access allow members\n"
                                                    "http_access deny all\n")
                                         .arg(proxyPort_)
                                         .arg(dir_, QString::fromLatin1(kHelper))
                                         .toUtf8());

    QProcess web;
    web.start("python3", {"-m", "http.server", QString::number(webPort_), "--bind", "127.0.0.1",
                          "--directory", dir_ + "/www"});
    QVERIFY(web.waitForStarted());
    QProcess proxy;
    proxy.setProcessChannelMode(QProcess::ForwardedChannels);
    // With -N Squid stays in this process instead of going to the background, so terminate reaches
    // Squid itself.
    proxy.start(squid_, {"-N", "-f", conf_});
    QVERIFY(proxy.waitForStarted());
    // Squid is asked to end and given time to finish its log; the web server has nothing to write
    // and is killed.
    const auto shutdown = [&] {
      proxy.terminate();
      proxy.waitForFinished(10000);
      web.kill();
      web.waitForFinished(5000);
    };
    // A failed check or a skip returns early from the test; the guard then still stops both
    // processes.
    auto stop = qScopeGuard(shutdown);
    // li has credit, so 200 means that proxy, helper and web server all work. Without it the test
    // is skipped, with the end of Squid's own log as the reason.
    if (!waitFor(200, "li", "pw-l")) {
      QSKIP(qPrintable("squid did not answer on loopback: " +
                       readAll(dir_ + "/cache.log").right(800)));
    }
    // A wrong password is asked for again, which shows that the helper really checks it.
    QCOMPARE(fetch("wang", "wrong"), 407);

    // The same configuration file leads this second Squid call to the pid file, and so to the
    // running process it has to signal.
    const QString reconfigure = QStringLiteral("%1 -f %2 -k reconfigure").arg(squid_, conf_);
    auto r = qivctl({"overdue", "--write", dir_ + "/overdue", "--command", reconfigure});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // One name to a line. li is missing because a credit of 300 fen is no debt.
    QCOMPARE(readAll(dir_ + "/overdue"), "wang\n");
    QVERIFY2(waitFor(403, "wang", "pw-w"), readAll(dir_ + "/cache.log").right(800).constData());
    QCOMPARE(fetch("li", "pw-l"), 200);

    // 5 yuan settle the 500 fen exactly. A balance of zero is no longer overdue, so the next write
    // empties the file.
    QCOMPARE(qivctl({"pay", "wang", "5"}).status, 0);
    r = qivctl({"overdue", "--write", dir_ + "/overdue", "--command", reconfigure});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(readAll(dir_ + "/overdue"), "");
    QVERIFY(waitFor(200, "wang", "pw-w"));
    shutdown();  // Squid writes out its log as it stops
    // Both processes are already stopped, so the guard must not do it again on return.
    stop.dismiss();

    // The log this Squid wrote, imported and billed.
    r = qivctl({"import-squid", dir_ + "/access.log"});
    QVERIFY2(r.status == 0, qPrintable(r.err + r.out));
    const QDate today = QDate::currentDate();
    // From yesterday to tomorrow, so a run around midnight still falls into the period.
    r = qivctl({"bill", today.addDays(-1).toString(Qt::ISODate), "00:00:00",
                today.addDays(1).toString(Qt::ISODate), "23:59:59"});
    QVERIFY2(r.status == 0, qPrintable(r.err + r.out));
    // li got the page at least twice, at the start and while wang was blocked, so 2 * 20000 bytes;
    // wang got it at least once after paying. These are lower bounds, since the log also counts
    // headers and wang may have been let through before the new configuration took hold.
    QMap<QString, qint64> sent;
    for (const QVariantMap& row : fx.output())
      sent[row["Name"].toString()] = row["TotalRecvd"].toLongLong();
    // Each page fetched is charged to its member; the refused ones are not.
    QVERIFY2(sent.value("li") >= 2 * 20000 && sent.value("wang") >= 20000, qPrintable(r.out));
    // The wait for 403 ended with one refused request, so the import must have kept at least one
    // row for wang marked as denied.
    Statement denied =
        fx.db.prepare("SELECT count(*) FROM proxy WHERE Denied = 1 AND clientusername = 'wang'");
    QVERIFY(denied.step());
    QVERIFY(denied.int64(0) >= 1);
  }
};

QTEST_GUILESS_MAIN(TestSquid)
#include "tst_squid.moc"
