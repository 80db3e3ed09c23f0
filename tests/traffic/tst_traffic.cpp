/*
 * Checks the traffic report at three levels: the figures in the report structs, the CSV tables,
 * and the HTML page, read as text and in headless Chromium. Tests of whole runs start qivctl as a
 * child process on a data folder of their own, then look at the exit status, the messages and the
 * files it wrote. Expected figures come from the fixture's hand-worked requests; where records are
 * generated instead, one report serves as the yardstick for another, bounded against unbounded and
 * several readers against one. The table checks go through csvRows and sameRows, where a leading
 * "~" marks a number that went through floating point.
 */
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <cmath>

#include "store/Database.h"
#include "store/Settings.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/ProcessRun.h"
#include "tests/traffic/Chromium.h"
#include "tests/traffic/TrafficFixture.h"
#include "traffic/TrafficCsv.h"
#include "traffic/TrafficHtml.h"
#include "traffic/TrafficReport.h"
#include "traffic/Units.h"

using namespace qiv;
using namespace qiv::traffic;

namespace {

// QIVCTL_PATH has to expand to a quoted string literal, since QStringLiteral builds the string at
// compile time.
const QString kQivctl = QStringLiteral(QIVCTL_PATH);

// A file that cannot be opened gives the same empty array as an empty file, so a missing output
// shows up as a failed comparison in the caller.
QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// The rows of a CSV file without quoted fields, lines ending in CR LF.
QList<QStringList> csvRows(const QString& path) {
  const QString text = QString::fromUtf8(readAll(path));
  QList<QStringList> rows;
  // Text without a final CR LF gives no rows at all. That covers a missing file as well as a last
  // line without its ending, and both then fail on the number of rows.
  if (!text.endsWith(QStringLiteral("\r\n"))) return rows;
  // The final line ending comes off first, because split would make an empty last row of it:
  // "a\r\nb\r\n" is two rows, not three.
  for (const QString& line : text.chopped(2).split(QStringLiteral("\r\n"))) {
    // A quoted field with a comma in it would come apart here and change the row's length, so only
    // tables with plain names may be read this way.
    rows.append(line.split(','));
  }
  return rows;
}

// Compares rows field by field; an expected field "~x" is a number compared
// to within rounding.
bool sameRows(const QList<QStringList>& actual, const QList<QStringList>& expected, QString* why) {
  // The row counts have to agree before the loop, which uses one index for both lists.
  if (actual.size() != expected.size()) {
    *why = QStringLiteral("%1 rows, expected %2").arg(actual.size()).arg(expected.size());
    return false;
  }
  for (qsizetype r = 0; r < actual.size(); ++r) {
    const QStringList& a = actual[r];
    const QStringList& e = expected[r];
    // The length check starts off the same flag that the field loop tests, so rows of unequal
    // length never reach e[i], and the loop stops at the first field that differs.
    bool same = a.size() == e.size();
    for (qsizetype i = 0; same && i < a.size(); ++i) {
      // The bound is absolute, which suits shares between 0 and 1 and fees of a few tens alike.
      // The "~" itself is cut off before the conversion.
      if (e[i].startsWith('~')) {
        same = qAbs(a[i].toDouble() - e[i].mid(1).toDouble()) < 1e-9;
      } else {
        same = a[i] == e[i];
      }
    }
    if (!same) {
      *why = QStringLiteral("row %1: %2, expected %3").arg(r).arg(a.join(','), e.join(','));
      return false;
    }
  }
  return true;
}

// A macro and not a function, because QVERIFY2 returns from the function it stands in: here that
// ends the test slot, whereas in a helper it would end only the helper. An expected table written
// with braces needs parentheses around it, or the preprocessor would take its commas for further
// arguments.
#define QCOMPARE_ROWS(actual, expected)                            \
  do {                                                             \
    QString why_;                                                  \
    QVERIFY2(sameRows(actual, expected, &why_), qPrintable(why_)); \
  } while (0)

// Shares of one user's own bytes, not of the whole log's: alice has 4,500,000 + 21,500 = 4,521,500
// bytes, of which secure.example.net has 3,020,000, about 0.668. Seventeen significant digits
// bring a double back unchanged.
const QString kAliceShare1 = QStringLiteral("~%1").arg(3020000.0 / 4521500.0, 0, 'g', 17);
const QString kAliceShare2 = QStringLiteral("~%1").arg(1501500.0 / 4521500.0, 0, 'g', 17);

// A site's share of all bytes in the period: 7,000,000 received and 23,900 sent make 7,023,900.
QString share(double bytes) { return QStringLiteral("~%1").arg(bytes / 7023900.0, 0, 'g', 17); }

}  // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data first fills the
// table of rows for the slot it is named after. A failed check leaves the slot at once, so the
// checks below it do not run for that row.
class TestTraffic : public QObject {
  Q_OBJECT

 private slots:
  // The report of the fixture, figure by figure, against the hand-worked answers.
  void figures() {
    test::TrafficFixture f(kQivctl);
    // A constructor cannot return a failure, so each test asks ok() first; a broken set-up is then
    // reported by its own message and not as wrong figures further down.
    QVERIFY2(f.ok(), qPrintable(f.error()));
    Database db = Database::open(f.env.databasePath(), Database::Mode::ReadOnly);
    // Without a period the report covers the billed one, which billedPeriod confirms below. The
    // result can be empty, so it is tested before it is dereferenced.
    const auto r = loadTrafficReport(db, std::nullopt);
    QVERIFY(r);
    QVERIFY(r->billedPeriod);
    QCOMPARE(r->title, test::TrafficFixture::kTitle);
    // Four requests of alice, three of bob and one of carol; the two at the edges of the period
    // are left out.
    QCOMPARE(r->total.requests, 8);
    QCOMPARE(r->total.denied, 2);
    // The 3,500 bytes of the error page sent with bob's denied request are not in the sum:
    // 1,000,000 + 3,000,000 + 500,000 + 2,000,000 + 400,000 + 100,000 is 7,000,000 without them.
    QCOMPARE(r->total.recvd, 7000000);
    QCOMPARE(r->total.sent, 23900);
    // In seconds: 60 + 120 + 600 + 30 + 5 + 1 = 816.
    QCOMPARE(r->total.connectMs, 816000);
    QCOMPARE(r->skipped, 0);
    // Five named hosts, the IPv6 address among them, and "unknown" for the row without a host.
    QCOMPARE(r->distinctSites, 6);
    QVERIFY(!r->sitesPruned);

    QCOMPARE(r->users.size(), size_t(3));
    const UserReport& alice = r->users[0];
    QCOMPARE(alice.name, QString("alice"));
    QCOMPARE(alice.group, QString("staff"));
    QCOMPARE(alice.traffic.requests, 4);
    QCOMPARE(alice.traffic.denied, 1);
    QCOMPARE(alice.billRecvd, 4500000);
    QCOMPARE(alice.billSent, 21500);
    QCOMPARE(alice.billConnectMs, 780000);
    // The sum of her three served requests, 10.102 + 30.24 + 6.001. The first of them is 10 for
    // 1,000,000 bytes received, 0.002 for 1,000 sent and 0.1 for a minute at 6 an hour.
    QVERIFY(qAbs(alice.fee - 46.343) < 1e-9);
    QCOMPARE(r->users[1].name, QString("bob"));
    // The IPv6 request is in no range: charged at the expensive catch-all's
    // fees (10 per 1,000,000 bytes received, 2 sent, 6 an hour in its zone).
    QCOMPARE(r->users[1].billRecvd, 2400000);
    // 2 for the cheap intranet request, then for the IPv6 one 4 for 400,000 bytes received, 0.0008
    // for 400 sent and five seconds at 6 an hour, about 6.0091 in all.
    QVERIFY(qAbs(r->users[1].fee - (2 + 4 + 0.0008 + 5.0 * 6 / 3600)) < 1e-9);
    QCOMPARE(r->users[2].name, QString("carol"));
    QVERIFY(r->users[2].group.isEmpty());
    QVERIFY(qAbs(r->users[2].fee - (1 + 6.0 / 3600)) < 1e-9);
    // The users' whole-number bills are 46, 6 and 1. The unrounded fees add up to about 53.354.
    QCOMPARE(r->billFee, 53);

    // The request from 23:55 to 00:05 counts on the day and in the hour it ended.
    QCOMPARE(alice.days.size(), size_t(2));
    // Days follow in date order, so the second entry is the later day.
    QCOMPARE(dayText(alice.days[1].day), QString("2026-03-03"));
    QCOMPARE(alice.days[1].c.bytes(), 500500);
    QCOMPARE(r->hours[0].bytes(), 500500);
    // The hour in which that request began gets no part of it.
    QCOMPARE(r->hours[23].requests, 0);
    QCOMPARE(alice.hours[8].denied, 1);

    QStringList sites;
    for (const SiteCounts& s : r->sites) sites << s.host;
    // Sorted by bytes in both directions together, from 3,020,000 down to 0; the site that was
    // only ever denied has no bytes and comes last.
    QCOMPARE(sites, (QStringList{"secure.example.net", "intranet.example.cn", "www.example.com",
                                 "2001:db8::10", "unknown", "blocked.example.org"}));
    // Counts users and not requests: alice and bob were each refused once.
    QCOMPARE(r->sites[5].users, 2);
    // Nothing is left over for the remainder, because all six sites fit into the list.
    QCOMPARE(r->otherSites.requests, 0);
    QCOMPARE(r->deniedSites.size(), size_t(1));
    QCOMPARE(r->deniedSites[0].name, QString("blocked.example.org"));
    QCOMPARE(r->deniedSites[0].count, 2);
  }

  // Every table as CSV: exact numbers, the header row, CR LF.
  void csvFiles() {
    test::TrafficFixture f(kQivctl);
    QVERIFY2(f.ok(), qPrintable(f.error()));
    const QString dir = f.env.root() + QStringLiteral("/csv");
    // The folder does not exist yet; the run has to create it.
    const auto run = test::runProcess(kQivctl, {"traffic", "--csv", dir});
    QCOMPARE(run.status, 0);
    // Silence is part of the result: the billed period gives no reason for a notice, whereas
    // otherPeriod expects one here.
    QVERIFY(run.err.isEmpty());
    QVERIFY(run.out.contains(dir + QStringLiteral("/users.csv")));

    // The column fee holds the exact amount and bill_fee the whole number charged. The bill_
    // columns equal the logged ones, since each served request in the fixture is billed.
    QCOMPARE_ROWS(
        csvRows(dir + "/users.csv"),
        (QList<QStringList>{
            {"user", "group", "requests", "denied", "bytes_recvd", "bytes_sent", "connect_ms",
             "billed", "bill_bytes_recvd", "bill_bytes_sent", "bill_connect_ms", "fee", "bill_fee"},
            {"alice", "staff", "4", "1", "4500000", "21500", "780000", "1", "4500000", "21500",
             "780000", "~46.343", "46"},
            {"bob", "staff", "3", "1", "2400000", "2400", "35000", "1", "2400000", "2400", "35000",
             QStringLiteral("~%1").arg(2 + 4 + 0.0008 + 5.0 * 6 / 3600, 0, 'g', 17), "6"},
            {"carol", "", "1", "0", "100000", "0", "1000", "1", "100000", "0", "1000",
             QStringLiteral("~%1").arg(1 + 6.0 / 3600, 0, 'g', 17), "1"}}));
    QCOMPARE_ROWS(
        csvRows(dir + "/sites.csv"),
        (QList<QStringList>{
            {"rank", "site", "requests", "denied", "bytes_recvd", "bytes_sent", "bytes",
             "connect_ms", "share", "users"},
            {"1", "secure.example.net", "1", "0", "3000000", "20000", "3020000", "120000",
             share(3020000), "1"},
            {"2", "intranet.example.cn", "1", "0", "2000000", "2000", "2002000", "30000",
             share(2002000), "1"},
            {"3", "www.example.com", "2", "0", "1500000", "1500", "1501500", "660000",
             share(1501500), "1"},
            {"4", "2001:db8::10", "1", "0", "400000", "400", "400400", "5000", share(400400), "1"},
            {"5", "unknown", "1", "0", "100000", "0", "100000", "1000", share(100000), "1"},
            {"6", "blocked.example.org", "2", "2", "0", "0", "0", "0", "~0", "2"}}));
    // The second of March has two requests of alice and three of bob. There is no row for the
    // fourth, because the period ends as that day begins.
    QCOMPARE_ROWS(
        csvRows(dir + "/days.csv"),
        (QList<QStringList>{
            {"day", "requests", "denied", "bytes_recvd", "bytes_sent", "bytes", "connect_ms"},
            {"2026-03-02", "5", "1", "6400000", "23400", "6423400", "215000"},
            {"2026-03-03", "3", "1", "600000", "500", "600500", "601000"}}));
    const auto hours = csvRows(dir + "/hours.csv");
    // The header and all 24 hours, including those without a request, so hour h stands in row h +
    // 1.
    QCOMPARE(hours.size(), 25);
    QCOMPARE(hours[1], (QStringList{"0", "1", "0", "500000", "500", "500500", "600000"}));
    QCOMPARE(hours[9], (QStringList{"8", "1", "1", "0", "0", "0", "0"}));
    QCOMPARE(hours[13], (QStringList{"12", "1", "1", "0", "0", "0", "0"}));
    QCOMPARE(hours[24], (QStringList{"23", "0", "0", "0", "0", "0", "0"}));
    const auto userSites = csvRows(dir + "/user_sites.csv");
    // Only the header and alice's rows, which come first; ranks and shares here are counted within
    // one user.
    QCOMPARE_ROWS(userSites.mid(0, 4),
                  (QList<QStringList>{
                      {"user", "rank", "site", "requests", "denied", "bytes_recvd", "bytes_sent",
                       "bytes", "connect_ms", "share"},
                      {"alice", "1", "secure.example.net", "1", "0", "3000000", "20000", "3020000",
                       "120000", kAliceShare1},
                      {"alice", "2", "www.example.com", "2", "0", "1500000", "1500", "1501500",
                       "660000", kAliceShare2},
                      {"alice", "3", "blocked.example.org", "1", "1", "0", "0", "0", "0", "~0"}}));
    QCOMPARE_ROWS(csvRows(dir + "/user_days.csv").mid(0, 3),
                  (QList<QStringList>{
                      {"user", "day", "requests", "denied", "bytes_recvd", "bytes_sent", "bytes",
                       "connect_ms"},
                      {"alice", "2026-03-02", "2", "0", "4000000", "21000", "4021000", "180000"},
                      {"alice", "2026-03-03", "2", "1", "500000", "500", "500500", "600000"}}));
    // Compared byte for byte, which also pins the header and the line endings. carol was never
    // refused and has no row.
    QCOMPARE(readAll(dir + "/denied_users.csv"), QByteArray("user,denied\r\nalice,1\r\nbob,1\r\n"));
    QCOMPARE(readAll(dir + "/denied_sites.csv"),
             QByteArray("site,denied\r\nblocked.example.org,2\r\n"));
    const QString summary = QString::fromUtf8(readAll(dir + "/summary.csv"));
    // The line endings on both sides make this a match of a whole line, so a longer key or value
    // that merely contains the text does not count.
    QVERIFY(summary.contains("\r\nbilled,1\r\n"));
    QVERIFY(summary.contains("\r\nbill_fee,53\r\n"));
  }

  // Fields as RFC 4180 has them, and no formula for a spreadsheet to run.
  void csvFields_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "alice"
                           << "alice";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    // A quote inside the field is doubled and the whole field quoted, so each of the two quotes in
    // the text turns into two.
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("line break") << "a\r\nb"
                                << "\"a\r\nb\"";
    // A field starting with =, +, - or @ gets an apostrophe in front, which makes a spreadsheet
    // take it as text. This one has no comma, double quote or line break and so stays unquoted.
    QTest::newRow("formula") << "=cmd|' /C calc'!A0"
                             << "'=cmd|' /C calc'!A0";
    QTest::newRow("plus") << "+1"
                          << "'+1";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
    QTest::newRow("minus and more") << "-2+3"
                                    << "'-2+3";
    // The lone minus is the log's mark for a missing user name and no formula, so it goes out
    // without an apostrophe.
    QTest::newRow("no user") << "-"
                             << "-";
    QTest::newRow("chinese") << "张三"
                             << "张三";
  }
  void csvFields() {
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(csvField(text), field);
  }

  // The page's own writing of bytes, numbers and times gives the texts of
  // readableBytes, groupedNumber and hoursMinutes, halves rounded up as they
  // round them.
  void units_data() {
    // One number serves twice in each row, as a count of bytes and as milliseconds: 90,000 is both
    // 87.9 KiB and a minute and a half.
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("grouped");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("clock");  // hours:minutes:seconds
    QTest::newRow("zero") << qint64(0) << "0 B"
                          << "0"
                          << "0:00"
                          << "0:00:00";
    // 1.023 seconds round to one second on the long clock and to no minutes on the short one.
    QTest::newRow("below a KiB") << qint64(1023) << "1023 B"
                                 << "1,023"
                                 << "0:00"
                                 << "0:00:01";
    QTest::newRow("a KiB") << qint64(1024) << "1.00 KiB"
                           << "1,024"
                           << "0:00"
                           << "0:00:01";
    // 1152 / 1024 is exactly 1.125, a true tie in binary too. Rounding ties to even would give
    // 1.12.
    QTest::newRow("half, two decimals") << qint64(1152) << "1.13 KiB"
                                        << "1,152"
                                        << "0:00"
                                        << "0:00:01";
    // 87.25 KiB, a tie at one decimal, which is what values from 10 up to 100 of a unit get.
    QTest::newRow("half, one decimal") << qint64(89344) << "87.3 KiB"
                                       << "89,344"
                                       << "0:01"
                                       << "0:01:29";
    // 100.5 KiB, a tie again, with no decimals from 100 on. The 102.912 seconds are 1:43 on the
    // long clock but two minutes on the short one.
    QTest::newRow("half, no decimal") << qint64(102912) << "101 KiB"
                                      << "102,912"
                                      << "0:02"
                                      << "0:01:43";
    // 999.949 KiB is still written in KiB and rounds to 1000; one byte more is 999.950 KiB, and
    // the next row shows it already in MiB. The pair pins the exact place of the step.
    QTest::newRow("just below the next unit") << qint64(1023948) << "1000 KiB"
                                              << "1,023,948"
                                              << "0:17"
                                              << "0:17:04";
    QTest::newRow("the next unit") << qint64(1023949) << "0.98 MiB"
                                   << "1,023,949"
                                   << "0:17"
                                   << "0:17:04";
    // Exactly half a minute over, so the short clock rounds up to 2 while the long one keeps the
    // 30 seconds.
    QTest::newRow("half a minute") << qint64(90'000) << "87.9 KiB"
                                   << "90,000"
                                   << "0:02"
                                   << "0:01:30";
    // Hours keep growing with thousands separators and are not turned into days.
    QTest::newRow("hours") << qint64(292862825480) << "273 GiB"
                           << "292,862,825,480"
                           << "81,350:47"
                           << "81,350:47:05";
    // A tie rounds away from zero, -1.125 to -1.13, and the sign stays even where the rounded time
    // is zero.
    QTest::newRow("negative") << qint64(-1152) << "-1.13 KiB"
                              << "-1,152"
                              << "-0:00"
                              << "-0:00:01";
    // Above this value a double, and so a number in the page's scripts, no longer holds each whole
    // number.
    QTest::newRow("2^53") << (qint64(1) << 53) << "8.00 PiB"
                          << "9,007,199,254,740,992"
                          << "2,501,999,792:59"
                          << "2,501,999,792:59:01";
    // No room is left above this value: arithmetic that adds half a unit before dividing would
    // overflow a signed 64-bit integer.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "8.00 EiB"
                             << "9,223,372,036,854,775,807"
                             << "2,562,047,788,015:13"
                             << "2,562,047,788,015:12:56";
  }
  void units() {
    QFETCH(qint64, value);
    QFETCH(QString, bytes);
    QFETCH(QString, grouped);
    QFETCH(QString, time);
    QFETCH(QString, clock);
    QCOMPARE(hoursMinutesSeconds(value), clock);
    QCOMPARE(readableBytes(value), bytes);
    QCOMPARE(groupedNumber(value), grouped);
    QCOMPARE(hoursMinutes(value), time);
    // The buffer starts with a letter already in it, so a function that overwrites its target and
    // does not append to it fails here.
    QByteArray out("x");
    appendReadableBytes(out, value);
    QCOMPARE(QString::fromUtf8(out), "x" + bytes);
    out = "x";
    appendGroupedNumber(out, value);
    QCOMPARE(QString::fromUtf8(out), "x" + grouped);
    out = "x";
    appendHoursMinutes(out, value);
    QCOMPARE(QString::fromUtf8(out), "x" + time);
    out = "x";
    appendHoursMinutesSeconds(out, value);
    QCOMPARE(QString::fromUtf8(out), "x" + clock);
  }

  // The page in a real browser, with no network: charts drawn, the tables
  // holding the fixture's figures in readable units, sorting by a header.
  void pageInBrowser() {
    // Asked before the fixture is built, so a machine without the browser spends no time on the
    // import and the billing.
    if (test::chromiumPath().isEmpty())
      QSKIP("chromium is not installed (scripts/packages-test.txt)");
    test::TrafficFixture f(kQivctl);
    QVERIFY2(f.ok(), qPrintable(f.error()));
    const QString page = f.env.root() + QStringLiteral("/report.html");
    const auto run = test::runProcess(kQivctl, {"traffic", "--html", page});
    QCOMPARE(run.status, 0);
    const QByteArray html = readAll(page);
    // Self-contained: nothing to load from anywhere.
    QVERIFY(html.contains("Content-Security-Policy\" content=\"default-src 'none'"));
    // An absolute address in a src or href would mean that the page depends on another host.
    QVERIFY(!html.contains("src=\"http"));
    QVERIFY(!html.contains("href=\"http"));
    QVERIFY(!html.contains("<i>单位"));

    // The probe stands in the same folder as the report, because its iframe names the report by a
    // relative path.
    const QString probe = f.env.root() + QStringLiteral("/probe.html");
    // The probe loads the report in a frame, reads it from outside and leaves its findings as JSON
    // in its own pre element, which is what the DOM dump brings back. Table cells are stored as
    // pairs of shown text and data-v, and a canvas counts as painted by its pixels that are not
    // fully transparent. The clicks on the headers come last, since they reorder the very rows
    // that were read before. An exception ends up in out.error and so reaches the test.
    test::TestEnv::writeBytes(probe, R"html(<!DOCTYPE html><html><body><pre id="out"></pre>
<iframe id="f" src="report.html" style="width:1280px;height:1600px"></iframe>
<script>
window.addEventListener('load', function () {
  var out = {};
  try {
    var w = document.getElementById('f').contentWindow, d = w.document;
    out.lang = d.documentElement.lang;
    out.h1 = d.querySelector('h1').textContent;
    out.headerElements = d.querySelector('header').querySelectorAll('i').length;
    out.resources = w.performance.getEntriesByType('resource').map(function (e) { return e.name; });
    out.canvases = Array.prototype.map.call(d.querySelectorAll('canvas'), function (c) {
      var r = c.getBoundingClientRect(), px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data, n = 0;
      for (var i = 3; i < px.length; i += 4) if (px[i] > 0) n++;
      return { id: c.id, w: r.width, h: r.height, painted: n };
    });
    function table(id) {
      var t = d.getElementById(id);
      if (!t) return null;
      return Array.prototype.map.call(t.querySelectorAll('tbody tr, tfoot tr'), function (tr) {
        return Array.prototype.map.call(tr.cells, function (td) { return [td.textContent, td.getAttribute('data-v')]; });
      });
    }
    out.tiles = Array.prototype.map.call(d.querySelectorAll('.tile'), function (t) {
      return t.querySelector('.k').textContent + '=' + t.querySelector('.v').textContent;
    });
    ['t-users', 't-sites', 't-days', 't-hours', 't-denied-users', 't-denied-sites', 't-user-classes', 't-site-classes'].forEach(function (id) { out[id] = table(id); });
    out.ticks = ['chart-days', 'chart-hours', 'chart-users', 'chart-sites'].map(function (id) {
      var c = w.Chart.getChart(d.getElementById(id));
      var scale = c.options.indexAxis === 'y' ? c.scales.x : c.scales.y;
      return { id: id, values: scale.ticks.map(function (t) { return t.value; }),
               labels: scale.ticks.map(function (t) { return t.label; }) };
    });
    out.userHours = Array.prototype.map.call(d.querySelectorAll('table[id^="t-user-hours-"]'), function (t) {
      var details = t.closest('details');
      return { user: details ? details.querySelector('summary').firstChild.textContent : null, rows: table(t.id) };
    });
    function names() { return Array.prototype.map.call(d.querySelectorAll('#t-users tbody tr'), function (r) { return r.cells[0].textContent; }); }
    var heads = d.querySelectorAll('#t-users thead th');
    heads[2].click(); out.byRequestsUp = names();
    heads[2].click(); out.byRequestsDown = names();
    heads[1].click(); out.byGroup = names();
  } catch (e) { out.error = String(e); }
  document.getElementById('out').textContent = JSON.stringify(out);
});
</script></body></html>)html");
    // Chromium treats each local file as an origin of its own, so without the file access switch
    // the probe could not look into the frame.
    const auto dom =
        test::runChromium(QUrl::fromLocalFile(probe).toString(),
                          {"--allow-file-access-from-files", "--dump-dom"}, f.env.root());
    QVERIFY2(dom.status == 0, qPrintable(dom.err.right(2000)));
    const qsizetype a = dom.out.indexOf("<pre id=\"out\">");
    const qsizetype b = dom.out.indexOf("</pre>", a);
    // Both marks must be there and in this order before the text between them is cut out;
    // otherwise the start of the dump is shown.
    QVERIFY2(a >= 0 && b > a, qPrintable(dom.out.left(2000)));
    // 14 is the length of the opening tag searched for above.
    QString json = dom.out.mid(a + 14, b - a - 14);
    // The dump writes the JSON as HTML text, so the entities have to be undone. The ampersand goes
    // last: a literal "&lt;" is dumped as "&amp;lt;", and undoing the ampersand first would turn
    // it into "<".
    json.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&amp;", "&");
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    // An empty object covers two cases, text that is no valid JSON and a probe script that never
    // got to write anything.
    QVERIFY2(!o.contains("error") && !o.isEmpty(), qPrintable(json.left(2000)));

    QCOMPARE(o["lang"].toString(), QString("zh-CN"));
    QCOMPARE(o["h1"].toString(), test::TrafficFixture::kTitle + QStringLiteral(" · 流量报告"));
    QCOMPARE(o["headerElements"].toInt(), 0);
    // The browser's own list of what the page loaded: scripts and styles are all inline, so it
    // stays empty.
    QCOMPARE(o["resources"].toArray().size(), 0);
    const QJsonArray canvases = o["canvases"].toArray();
    QCOMPARE(canvases.size(), 4);
    for (const auto& c : canvases) {
      const QJsonObject co = c.toObject();
      QVERIFY2(co["w"].toDouble() > 100 && co["h"].toDouble() > 100,
               qPrintable(co["id"].toString()));
      // A canvas can have its full size and still be blank; the painted pixels show that a chart
      // was really drawn.
      QVERIFY2(co["painted"].toInt() > 500, qPrintable(co["id"].toString()));
    }
    // The tiles carry the totals of the test figures() in readable form, for instance 7,000,000
    // bytes as 6.68 MiB and 816 seconds as 0:13:36.
    QCOMPARE(o["tiles"].toArray().toVariantList(),
             (QVariantList{"请求数=8", "被拒绝=2", "用户=3", "站点=6", "接收=6.68 MiB",
                           "发送=23.3 KiB", "连接时间=0:13:36", "费用合计=53"}));

    auto texts = [](const QJsonValue& row) {
      QStringList l;
      for (const auto& cell : row.toArray()) l << cell.toArray()[0].toString();
      return l;
    };
    // The exact figures behind the rounded texts. A cell without data-v arrives as JSON null and
    // gives an empty string, so the positions in the row stay the same as in texts.
    auto values = [](const QJsonValue& row) {
      QStringList l;
      for (const auto& cell : row.toArray()) l << cell.toArray()[1].toString();
      return l;
    };
    const QJsonArray users = o["t-users"].toArray();
    QCOMPARE(users.size(), 4);  // three users and the totals
    QCOMPARE(texts(users[0]), (QStringList{"alice", "staff", "4", "1", "4.31 MiB", "4.29 MiB",
                                           "21.0 KiB", "0:13:00", "46"}));
    // Requests, denied, all bytes, received, sent and milliseconds, without the rounding of the
    // texts above; later checks rely on these positions.
    QCOMPARE(values(users[0]).mid(2, 6),
             (QStringList{"4", "1", "4521500", "4500000", "21500", "780000"}));
    QCOMPARE(texts(users[1]), (QStringList{"bob", "staff", "3", "1", "2.29 MiB", "2.29 MiB",
                                           "2.34 KiB", "0:00:35", "6"}));
    QCOMPARE(texts(users[2]),
             (QStringList{"carol", "", "1", "0", "97.7 KiB", "97.7 KiB", "0 B", "0:00:01", "1"}));
    QCOMPARE(texts(users[3]), (QStringList{"合计", "3 个用户", "8", "2", "6.70 MiB", "6.68 MiB",
                                           "23.3 KiB", "0:13:36", "53"}));
    const QJsonArray sites = o["t-sites"].toArray();
    // 3,020,000 of 7,023,900 bytes is 0.42996, shown as 43.0%.
    QCOMPARE(texts(sites[0]), (QStringList{"1", "secure.example.net", "1", "0", "2.86 MiB",
                                           "19.5 KiB", "2.88 MiB", "43.0%", "1"}));
    QCOMPARE(texts(sites[3]).mid(1, 2), (QStringList{"2001:db8::10", "1"}));
    QCOMPARE(texts(sites[4]).mid(1, 2), (QStringList{"unknown", "1"}));
    QCOMPARE(texts(sites[5]),
             (QStringList{"6", "blocked.example.org", "2", "2", "0 B", "0 B", "0 B", "0.0%", "2"}));
    const QJsonArray days = o["t-days"].toArray();
    QCOMPARE(texts(days[0]),
             (QStringList{"2026-03-02", "5", "1", "6.10 MiB", "22.9 KiB", "6.13 MiB"}));
    QCOMPARE(texts(days[1]), (QStringList{"2026-03-03", "3", "1", "586 KiB", "500 B", "586 KiB"}));
    QCOMPARE(texts(o["t-hours"].toArray()[0]),
             (QStringList{"0:00–0:59", "1", "0", "488 KiB", "500 B", "489 KiB"}));
    QCOMPARE(texts(o["t-denied-users"].toArray()[0]), (QStringList{"alice", "1"}));
    QCOMPARE(texts(o["t-denied-sites"].toArray()[0]), (QStringList{"blocked.example.org", "2"}));

    // Every user's hour-of-day profile: 24 rows and the user's totals, in
    // readable units, with the exact figures of user_hours.csv.
    const QJsonArray userHours = o["userHours"].toArray();
    QCOMPARE(userHours.size(), 3);
    const QJsonArray aliceHours = userHours[0].toObject()["rows"].toArray();
    QCOMPARE(userHours[0].toObject()["user"].toString(), QString("alice"));
    QCOMPARE(aliceHours.size(), 25);
    QCOMPARE(texts(aliceHours[0]),
             (QStringList{"0:00–0:59", "1", "0", "488 KiB", "500 B", "489 KiB"}));
    QCOMPARE(texts(aliceHours[8]), (QStringList{"8:00–8:59", "1", "1", "0 B", "0 B", "0 B"}));
    // 1000 bytes stay in bytes, as the next unit starts at 1024, while 1,001,000 bytes are 977.5
    // KiB and show as 978.
    QCOMPARE(texts(aliceHours[10]),
             (QStringList{"10:00–10:59", "1", "0", "977 KiB", "1000 B", "978 KiB"}));
    QCOMPARE(texts(aliceHours[11]),
             (QStringList{"11:00–11:59", "1", "0", "2.86 MiB", "19.5 KiB", "2.88 MiB"}));
    QCOMPARE(texts(aliceHours[23]), (QStringList{"23:00–23:59", "0", "0", "0 B", "0 B", "0 B"}));
    QCOMPARE(texts(aliceHours[24]),
             (QStringList{"合计", "4", "1", "4.29 MiB", "21.0 KiB", "4.31 MiB"}));
    const QString csv = f.env.root() + QStringLiteral("/csv");
    // The same data folder is written out once more as tables, as a second source for the
    // comparison below.
    QCOMPARE(test::runProcess(kQivctl, {"traffic", "--csv", csv}).status, 0);
    QList<QStringList> fromPage;
    for (const auto& table : userHours) {
      const QJsonArray rows = table.toObject()["rows"].toArray();
      QCOMPARE(rows.size(), 25);
      for (int h = 0; h < 24; ++h) {
        const QStringList v = values(rows[h]);
        // Hours without a request are skipped, since the page shows all 24 of them and
        // user_hours.csv has rows only for those in use.
        if (v[1] == "0") continue;
        // User, hour, then the five figures, the same seven columns that are kept of each CSV row.
        // The first cell's data-v holds the bare hour, not the range shown.
        fromPage.append(QStringList{table.toObject()["user"].toString(), v[0]} + v.mid(1));
      }
    }
    QList<QStringList> fromCsv;
    for (const QStringList& row : csvRows(csv + "/user_hours.csv").mid(1)) {
      fromCsv.append(row.mid(0, 7));  // without connect_ms, which the page leaves out
    }
    // Order counts as well: users in the same sequence on both sides, and hours rising within
    // each.
    QCOMPARE(fromPage, fromCsv);

    // By zone class, charged as the bill: each user's classes add up to the
    // bill's figures and fee; the cheap intranet site is told apart.
    const QJsonArray classes = o["t-user-classes"].toArray();
    QCOMPARE(classes.size(), 4);  // three users and the totals
    for (int i = 0; i < 4; ++i) {
      const QStringList v = values(classes[i]);
      QCOMPARE(v.size(), 11);  // name, three classes of three, the fee of all
      qint64 bytes = 0, ms = 0;
      double fee = 0;
      // Each class takes three cells, bytes, time and fee, beginning at 1 + 3c; cell 10 after them
      // is the fee of all classes.
      for (int c = 0; c < 3; ++c) {
        bytes += v[1 + 3 * c].toLongLong();
        ms += v[2 + 3 * c].toLongLong();
        fee += v[3 + 3 * c].toDouble();
      }
      const QStringList bill = values(users[i]);
      // The two tables must list the users in the same order, or the sums below would be held
      // against another user's bill.
      QCOMPARE(texts(classes[i])[0], texts(users[i])[0]);
      // Cells 5 and 6 of the users' table are the bytes received and sent. For alice that is
      // 4,500,000 + 21,500, all of it in her third class.
      QCOMPARE(bytes, bill[5].toLongLong() + bill[6].toLongLong());
      QCOMPARE(ms, bill[7].toLongLong());
      QVERIFY2(qAbs(fee - v[10].toDouble()) < 1e-9, qPrintable(v.join(' ')));
    }
    QVERIFY(qAbs(values(classes[0])[10].toDouble() - 46.343) < 1e-9);
    QCOMPARE(texts(classes[0]).mid(1, 6),
             (QStringList{"0 B", "0:00:00", "0.00", "0 B", "0:00:00", "0.00"}));
    // 2,000,000 bytes received and 2,000 sent, in the first cell of the second class.
    QCOMPARE(values(classes[1])[4], QString("2002000"));  // bob's cheap traffic
    // The sum of the unrounded fees, 53.3538, to two decimals, where the bill itself has 53.
    QCOMPARE(texts(classes[3])[10], QString("53.35"));
    QStringList cheapSites;
    for (const auto& row : o["t-site-classes"].toArray()) {
      // The same cell as for bob's cheap bytes above, so this collects the sites with any traffic
      // in the second class.
      if (values(row)[4] != "0") cheapSites << texts(row)[0];
    }
    QCOMPARE(cheapSites, QStringList{"intranet.example.cn"});

    // Byte axes in one unit, at 1, 2 or 5 times a power of ten of it.
    for (const auto& chart : o["ticks"].toArray()) {
      const QJsonObject c = chart.toObject();
      const QJsonArray labels = c["labels"].toArray();
      QVERIFY2(labels.size() >= 2, qPrintable(c["id"].toString()));
      // Each label is a number, a space and a unit; the unit of the first one is the yardstick for
      // the rest of its axis.
      const QString unit = labels[0].toString().section(' ', 1);
      // The second label equals the step because the axis starts at zero, which the loop below
      // confirms at i = 0.
      const double step = labels[1].toString().section(' ', 0, 0).toDouble();
      // The power of ten at or below the step: 0.5 gives 0.1 and so a mantissa of 5. The small
      // addition keeps a logarithm that lands a hair under a whole number from dropping to the
      // power below.
      const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
      const double mantissa = step / power;
      QVERIFY2(qAbs(mantissa - 1) < 1e-9 || qAbs(mantissa - 2) < 1e-9 || qAbs(mantissa - 5) < 1e-9,
               qPrintable(c["id"].toString() + ": " + labels[1].toString()));
      for (qsizetype i = 0; i < labels.size(); ++i) {
        const QString l = labels[i].toString();
        QCOMPARE(l.section(' ', 1), unit);
        QVERIFY2(qAbs(l.section(' ', 0, 0).toDouble() - double(i) * step) < step * 1e-6,
                 qPrintable(c["id"].toString() + ": " + l));
      }
    }

    // The first click on the requests column sorts upwards, 1, 3, 4, and the second turns the
    // order round.
    QCOMPARE(o["byRequestsUp"].toArray().toVariantList(), (QVariantList{"carol", "bob", "alice"}));
    QCOMPARE(o["byRequestsDown"].toArray().toVariantList(),
             (QVariantList{"alice", "bob", "carol"}));
    // carol has no group, and an empty text sorts first. alice and bob share a group, so their
    // order among themselves is left open.
    QCOMPARE(o["byGroup"].toArray().first().toString(), QString("carol"));

    // The screenshot of the page, for the documentation.
    const QString shot = f.env.root() + QStringLiteral("/traffic-report.png");
    // These arguments come after runChromium's own, and Chromium uses the last value of a repeated
    // switch, so the picture is 2000 pixels high and not 1800.
    const auto s =
        test::runChromium(QUrl::fromLocalFile(page).toString(),
                          {"--screenshot=" + shot, "--window-size=1280,2000"}, f.env.root());
    QCOMPARE(s.status, 0);
    // A PNG file starts with the byte 0x89 and these three letters; this also fails when no file
    // was written.
    QVERIFY(readAll(shot).startsWith("\x89PNG"));
    const QString keep = qEnvironmentVariable("QIV_SCREENSHOT_DIR");
    // The picture is kept only when the variable names a folder. QFile::copy does not overwrite,
    // so an earlier picture is removed first; that there may be none is no error.
    if (!keep.isEmpty()) {
      QFile::remove(keep + QStringLiteral("/traffic-report.png"));
      QVERIFY(QFile::copy(shot, keep + QStringLiteral("/traffic-report.png")));
    }
  }

  // "-" is Squid's mark of a request without a user name: the page says
  // so wherever it names users, and leaves other names, and sites, as they are.
  void dashUserLabelled() {
    // Put together by hand, with no database and no run, so that the same "-" can stand as a user,
    // a denied user and a site at once.
    TrafficReport r;
    UserReport dash;
    dash.name = "-";
    UserReport other;
    other.name = "a-b";
    r.users = {dash, other};
    r.deniedUsers = {{"-", 2}};
    SiteCounts site;
    site.host = "-";
    r.sites = {site};
    const QString html = QString::fromUtf8(trafficHtml(r));
    const QString label = "-（无用户名的请求）";
    QVERIFY(html.contains("<tr data-user=\"0\"><td class=\"t\">" + label + "</td>"));
    QVERIFY(html.contains("<summary>" + label + "<span>"));
    QVERIFY(html.contains("<tr><td class=\"t\">" + label + "</td><td data-v=\"2\">"));
    QVERIFY(html.contains("\"labels\":[\"" + label + "\",\"a-b\"]"));
    QVERIFY(html.contains("<td class=\"t\">a-b</td>"));
    QVERIFY(html.contains("<td class=\"t\">-</td>"));  // the site
    // The four places matched above and no fifth, which proves that the site named "-" did not get
    // the label.
    QCOMPARE(html.count(label), 4);
  }

  // Another period than the billed one: the log's figures, no fees.
  void otherPeriod() {
    test::TrafficFixture f(kQivctl);
    QVERIFY2(f.ok(), qPrintable(f.error()));
    const QString dir = f.env.root() + QStringLiteral("/csv");
    // A day inside the billed period, but not the same period, which is enough for the fees to be
    // left out.
    const auto run = test::runProcess(
        kQivctl, {"traffic", "--csv", dir, "2026-03-03", "0:00:00", "2026-03-03", "23:59:59"});
    QCOMPARE(run.status, 0);
    // Leaving out the fees is a notice and not a failure: the run still ends with status 0.
    QVERIFY(run.err.contains("未列出费用"));
    // The five billing columns are empty and not zero, so a missing bill cannot be taken for one
    // of nothing. bob has no request on this day and no row.
    QCOMPARE_ROWS(
        csvRows(dir + "/users.csv").mid(1),
        (QList<QStringList>{
            {"alice", "staff", "2", "1", "500000", "500", "600000", "0", "", "", "", "", ""},
            {"carol", "", "1", "0", "100000", "0", "1000", "0", "", "", "", "", ""}}));
    const QString page = f.env.root() + QStringLiteral("/other.html");
    QCOMPARE(test::runProcess(kQivctl, {"traffic", "--html", page, "2026-03-03", "0:00:00",
                                        "2026-03-03", "23:59:59"})
                 .status,
             0);
    const QString html = QString::fromUtf8(readAll(page));
    QVERIFY(html.contains("id=\"not-billed\""));
    QVERIFY(html.contains("2026-03-03 0:00:00 至 2026-03-03 23:59:59"));
  }

  // Names from the log are text on the page, wherever they stand: in the
  // tables, the users' sections, the tooltips and the charts' data.
  void logValuesEscapedOnThePage() {
    test::TestEnv env;
    // Both names hold an ampersand, a double quote and angle brackets, the characters that mean
    // something in HTML text or in attributes.
    const QString user = QStringLiteral("a&b\"c<x-user>");
    const QString site = QStringLiteral("s&t\"u<x-site>.example");
    {
      // The block ends the use of the database before qivctl starts on the same file. The
      // statement was declared later and so is destroyed before the connection it belongs to.
      Database db = Database::open(env.databasePath());
      Statement st = db.prepare(
          "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime, "
          "bytessent, bytesrecvd, DestHost, ResultCode, HttpStatus, Denied) VALUES "
          "('2026-03-02', ?1, ?2, '192.0.2.7', 1000, 10, 1000, ?3, 'TCP_MISS', 200, ?4)");
      // One served and one denied request, so that both names also get into the tables of denials.
      for (int denied : {0, 1}) {
        st.bindText(1, denied ? "11:00:00" : "10:00:00").bindText(2, user).bindText(3, site);
        st.bindInt64(4, denied);
        st.run();
        // SQLite takes new values for a statement only after it was reset, so this has to come
        // before the next round.
        st.reset();
      }
    }
    const QString page = env.root() + QStringLiteral("/page.html");
    const auto run = test::runProcess(
        kQivctl, {"traffic", "--html", page, "2026-03-02", "0:00:00", "2026-03-03", "0:00:00"});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QString html = QString::fromUtf8(readAll(page));
    QVERIFY(!html.contains("<x-user") && !html.contains("<x-site"));
    // The escaped forms do not match here, as "a&amp;b" has no "b" right after its ampersand.
    QVERIFY(!html.contains("a&b") && !html.contains("s&t"));
    // The users, the denied users and the user's own section; the sites, the
    // user's sites and the denied sites; the charts' labels.
    for (const QString& escaped : {QStringLiteral("a&amp;b&quot;c&lt;x-user&gt;"),
                                   QStringLiteral("s&amp;t&quot;u&lt;x-site&gt;.example")}) {
      QVERIFY2(html.count(escaped) >= 3,
               qPrintable(escaped + ": " + QString::number(html.count(escaped))));
    }
    QVERIFY(html.contains(QStringLiteral("\"a\\u0026b\\\"c\\u003cx-user\\u003e\"")));
  }

  void commandLine_data() {
    // In the arguments "@" stands for the data folder, which does not exist yet when these rows
    // are built. Status 2 goes with a wrong form of the command, status 1 with one that is well
    // formed but cannot be carried out.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("billed");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("no output named")
        << QStringList{"traffic"} << true << 2 << "usage: qivctl traffic";
    // A period takes four fields, a date and a time for each end; the last time is missing here.
    QTest::newRow("three fields") << QStringList{"traffic",    "--csv", "@/c",
                                                 "2026-03-02", "0:00",  "2026-03-03"}
                                  << true << 2 << "usage: qivctl traffic";
    QTest::newRow("unknown option") << QStringList{"traffic", "--pdf", "x"} << true << 2 << "usage";
    // February has no 30th, so the text has the form of a date without being one.
    QTest::newRow("bad date") << QStringList{"traffic", "--csv",      "@/c", "2026-02-30",
                                             "0:00",    "2026-03-03", "0:00"}
                              << true << 1 << "计费开始日期不是合法日期值";
    QTest::newRow("end before start")
        << QStringList{"traffic", "--csv", "@/c", "2026-03-04", "0:00", "2026-03-03", "0:00"}
        << true << 1 << "开始计费的日期迟于截止日期";
    QTest::newRow("never billed") << QStringList{"traffic", "--html", "@/p.html"} << false << 1
                                  << "尚未计费";
    QTest::newRow("file cannot be written")
        << QStringList{"traffic", "--html", "@/no/such/dir/p.html"} << true << 1
        << "/no/such/dir/p.html";
  }
  void commandLine() {
    QFETCH(QStringList, args);
    QFETCH(bool, billed);
    QFETCH(int, status);
    QFETCH(QString, message);
    test::TestEnv env;
    test::TestEnv::writeCp936(env.configFilePath(), "[system]\nT1=x\n");
    QCOMPARE(test::runProcess(kQivctl, {"init"}).status, 0);
    // A saved period is all that "billed" needs here: one logged request and the period's texts
    // are stored, and no billing is run.
    if (billed) {
      Database db = Database::open(env.databasePath());
      db.exec(
          "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime, "
          "bytessent, bytesrecvd) VALUES ('2026-03-02', '10:00:00', 'u', '1.2.3.4', 1, 1, 1)");
      savePeriod(PeriodTexts{{"2026-03-02", "0:00:00", "2026-03-03", "0:00:00"}});
    }
    // Done on the test's own copy of the row, now that the folder is known.
    for (QString& a : args) a.replace('@', env.root());
    const auto r = test::runProcess(kQivctl, args);
    QCOMPARE(r.status, status);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
  }

  // The disk fills up while a file is written: the run fails naming the file,
  // and a page written before stays as it was.
  void fullDiskIsAnError_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("named");
    // The page is larger than 65536 bytes, so its writing stops midway. For the tables 300 bytes
    // are enough, and the expected text names only the folder, as it is left open which of them
    // breaks off.
    QTest::newRow("page") << QStringList{"traffic", "--html", "@/p.html"} << 65536 << "@/p.html";
    QTest::newRow("tables") << QStringList{"traffic", "--csv", "@/c"} << 300 << "@/c/";
  }
  void fullDiskIsAnError() {
    QFETCH(QStringList, args);
    QFETCH(int, limit);
    QFETCH(QString, named);
    test::TrafficFixture f(kQivctl);
    QVERIFY2(f.ok(), qPrintable(f.error()));
    for (QString& a : args) a.replace('@', f.env.root());
    named.replace('@', f.env.root());
    // Stands for a page from an earlier run, at the very path the first row writes to.
    test::TestEnv::writeBytes(f.env.root() + "/p.html", "the page before\n");
    // Held open, so that the engine's shared memory file is there already.
    Database held = Database::open(f.env.databasePath());
    // The limit is handed over as a function for the child to run, so the test process itself can
    // go on writing files of any size.
    const auto r = test::runProcess(kQivctl, args, {}, 60000,
                                    [limit] { test::FileSizeLimit::applyInChild(limit); });
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(named), qPrintable(r.err));
    // Still the old page, whole: neither cut short nor partly replaced.
    QCOMPARE(readAll(f.env.root() + "/p.html"), QByteArray("the page before\n"));
  }

  // However many sites the log names, the report keeps a bounded number;
  // the totals stay exact and the large sites stay on top.
  void boundedSites() {
    test::TestEnv env;
    Database db = Database::open(env.databasePath());
    Statement ins = db.prepare(
        "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime, "
        "bytessent, bytesrecvd, DestHost, Denied) VALUES ('2026-03-02', ?1, ?2, '1.2.3.4', 10, 0, "
        "?3, ?4, ?5)");
    qint64 total = 0;
    {
      // One transaction around all inserts, as SQLite would otherwise commit each of the 3000 by
      // itself.
      Transaction tx(db);
      for (int i = 0; i < 3000; ++i) {
        const bool big = i % 10 == 0;
        // Every tenth request is big, 100,000 bytes and more, the others have 1 to 7. The small
        // ones are what fills the list of sites, the big ones are what must survive in it.
        const qint64 bytes = big ? 100000 + i : 1 + i % 7;
        // Ten requests a minute, from 10:00 for i = 0 to 14:59 for i = 2999, so the times rise
        // with the rows and stay within the day.
        ins.bindText(1, QStringLiteral("%1:%2:00")
                            .arg(10 + i / 600, 2, 10, QChar('0'))
                            .arg(i / 10 % 60, 2, 10, QChar('0')));
        ins.bindText(2, QStringLiteral("u%1").arg(i % 3));
        ins.bindInt64(3, bytes);
        // 300 big requests go to 30 sites, ten to each, while each of the 2700 small ones names a
        // site of its own: 2730 in all.
        ins.bindText(4, big ? QStringLiteral("big%1.example").arg(i / 10 % 30)
                            : QStringLiteral("s%1.example").arg(i));
        ins.bindInt64(5, i % 97 == 0 ? 1 : 0);
        ins.run();
        ins.reset();
        // Bytes of denied requests do not count in the report, so they are left out of the
        // expected sum as well.
        if (i % 97 != 0) total += bytes;
      }
      tx.commit();
    }
    TrafficLimits limits;
    limits.sites = 40;
    limits.userSites = 15;
    limits.deniedSites = 5;
    limits.topSites = 10;
    const PeriodTexts period{{"2026-03-02", "0:00:00", "2026-03-03", "0:00:00"}};
    const TrafficReport r = buildTrafficReport(db, period, false, limits);
    QCOMPARE(r.total.requests, 3000);
    QCOMPARE(r.total.bytes(), total);
    QVERIFY(r.sitesPruned);
    // The limit is 40, and up to twice as many may be held.
    QVERIFY(r.distinctSites <= 80);
    QCOMPARE(r.sites.size(), size_t(10));
    // The 30 big sites never leave; big29 has the most bytes.
    const TrafficReport exact = buildTrafficReport(db, period, false, {});
    QVERIFY(!exact.sitesPruned);
    for (size_t i = 0; i < 10; ++i) {
      QCOMPARE(r.sites[i].host, exact.sites[i].host);
      QCOMPARE(r.sites[i].c.bytes(), exact.sites[i].c.bytes());
    }
    // The bytes grow with i, and big29 gets the last request of each round of thirty, 290, 590 and
    // so on to 2990: 1,016,400 bytes in all.
    QCOMPARE(r.sites[0].host, QString("big29.example"));
    // Each user has ten big sites of their own among hundreds of small
    // ones; with room for twelve per user the big ones are never dropped
    // and keep their exact figures.
    limits.userSites = 12;
    const TrafficReport small = buildTrafficReport(db, period, false, limits);
    for (size_t n = 0; n < small.users.size(); ++n) {
      const UserReport& u = small.users[n];
      const UserReport* e = exact.user(u.name);
      QVERIFY(e);
      QVERIFY(u.sitesPruned);
      // Again at most twice the limit, here 12.
      QVERIFY(u.siteCount <= 24);
      QCOMPARE(u.traffic.bytes(), e->traffic.bytes());
      for (size_t i = 0; i < 10; ++i) {
        QVERIFY(u.topSites[i].host.startsWith("big"));
        QCOMPARE(u.topSites[i].host, e->topSites[i].host);
        QCOMPARE(u.topSites[i].c.bytes(), e->topSites[i].c.bytes());
      }
    }
    // Bytes of dropped sites move to the remainder and do not vanish: the ten listed sites and the
    // rest give the whole sum again.
    QCOMPARE(
        r.otherSites.bytes() +
            [&] {
              qint64 s = 0;
              for (const auto& x : r.sites) s += x.c.bytes();
              return s;
            }(),
        total);
  }

  // The log read on several connections side by side gives the figures of
  // one reading in turn, also where the bounds on the sites drop some (which
  // depends on the order of the records) and across rowids far apart.
  void readersSideBySide_data() {
    // The first 39,990 rows are numbered upwards from first and the last ten from tail, so the gap
    // between the two groups is what sets the rows of this table apart.
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("tail");
    QTest::newRow("dense") << qint64(1) << qint64(40'000);
    QTest::newRow("a tail far away") << qint64(1) << qint64(200'000'000);
    // The distance from the lowest to the highest rowid does not fit into a signed 64-bit integer,
    // so a plain subtraction would overflow when the range is divided among readers.
    QTest::newRow("the whole range of rowids")
        << std::numeric_limits<qint64>::min() << std::numeric_limits<qint64>::max() - 20;
  }
  void readersSideBySide() {
    QFETCH(qint64, first);
    QFETCH(qint64, tail);
    test::TestEnv env;
    Database db = Database::open(env.databasePath());
    Statement ins = db.prepare(
        "INSERT INTO proxy (rowid, logdate, logtime, clientusername, DestHostIP, Processingtime, "
        "bytessent, bytesrecvd, DestHost, Denied) VALUES (?1, ?2, ?3, ?4, '1.2.3.4', ?5, 7, ?6, "
        "?7, ?8)");
    {
      Transaction tx(db);
      quint64 x = 12345;
      for (qint64 i = 0; i < 40'000; ++i) {
        // A generator with a fixed start, so each run gets the same rows. The product is meant to
        // wrap, which is well defined for unsigned numbers.
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short cycles, so they are shifted out
        // before the remainders are taken.
        const quint64 v = x >> 20;
        // The last rows may sit far from the others.
        ins.bindInt64(1, i < 39'990 ? first + i : tail + (i - 39'990));
        // The second to the fourth of March, all inside the period read below.
        ins.bindText(2, QStringLiteral("2026-03-%1").arg(2 + v % 3, 2, 10, QChar('0')));
        ins.bindText(3, QStringLiteral("%1:%2:00")
                            .arg(v / 7 % 24, 2, 10, QChar('0'))
                            .arg(v / 11 % 60, 2, 10, QChar('0')));
        // Rows without a user name make up one user more, so 100 names give 101 users in the
        // report.
        if (v % 53 == 0) {
          ins.bindNull(4);
        } else {
          ins.bindText(4, QStringLiteral("u%1").arg(v / 13 % 100));
        }
        ins.bindInt64(5, qint64(v % 9000));
        // About one row in seventeen is big and goes to one of 40 sites; the rest spread small
        // amounts over up to 3000, which puts the tight limits under pressure.
        ins.bindInt64(6, v % 17 == 0 ? qint64(v % 5'000'000) : qint64(v % 900));
        ins.bindText(7, v % 17 == 0 ? QStringLiteral("big%1.example").arg(v / 17 % 40)
                                    : QStringLiteral("s%1.example").arg(v / 19 % 3000));
        ins.bindInt64(8, v % 41 == 0 ? 1 : 0);
        ins.run();
        ins.reset();
      }
      tx.commit();
    }
    const PeriodTexts period{{"2026-03-01", "0:00:00", "2026-03-05", "0:00:00"}};
    // Turns a whole report, all its tables and the page, into one array of bytes, so a single
    // comparison covers every figure and its place.
    auto pages = [&](int readers, TrafficLimits limits) {
      limits.readers = readers;
      const TrafficReport r = buildTrafficReport(db, period, false, limits);
      const QString dir = env.root() + QStringLiteral("/csv%1").arg(readers);
      QString error;
      // A failed writing gives its message in place of the tables, and the checks on the content
      // then show it up.
      if (!writeTrafficCsv(r, dir, nullptr, &error)) return QByteArray(error.toUtf8());
      QByteArray all;
      // Sorted by name, and each name put before its content, so the joined text does not depend
      // on how the folder lists its files.
      for (const QString& f : QDir(dir).entryList(QDir::Files, QDir::Name)) {
        all += f.toUtf8() + '\n' + readAll(dir + '/' + f);
      }
      QByteArray html = trafficHtml(r);
      // The time of writing differs from run to run, so the text from this mark to the next dot is
      // cut out before the pages are compared.
      const qsizetype at = html.indexOf("qiv 生成于");
      return all + html.left(at) + html.mid(html.indexOf("·", at));
    };
    TrafficLimits tight;
    tight.sites = 300;
    tight.userSites = 40;
    tight.deniedSites = 10;
    for (const TrafficLimits& limits : {TrafficLimits{}, tight}) {
      const QByteArray one = pages(1, limits);
      QVERIFY(one.contains("requests,40000"));
      // The default limits hold all sites, the tight ones do not: the second round would prove
      // nothing about dropping sites if none were dropped.
      QCOMPARE(one.contains("sites_pruned,1"), limits.sites == tight.sites);
      // Every user's section once, in the users' order, however the page
      // was put together.
      qsizetype at = 0;
      for (int u = 0; u < 101; ++u) {
        // Each section has to start behind the one before it, and a missing one gives -1, which
        // fails the same check.
        const qsizetype next = one.indexOf(QStringLiteral("<details id=\"u%1\">").arg(u).toUtf8());
        QVERIFY2(next > at, qPrintable(QString::number(u)));
        at = next;
      }
      QCOMPARE(one.indexOf("<details id=\"u101\">"), -1);
      // Equal bytes also under the tight limits, where the sites that are dropped depend on the
      // order in which records are counted.
      QCOMPARE(pages(2, limits), one);
      QCOMPARE(pages(3, limits), one);
    }
  }

  // A file from before the log columns: read as it is (every host unknown),
  // upgraded by the next billing run, which bills it the same.
  void databaseFromBefore() {
    test::TestEnv env;
    {
      sqlite3* raw = nullptr;
      // Opened with SQLite directly, because Database::open would set up the present tables in a
      // new file, and the old layout has to come from the script alone.
      QCOMPARE(sqlite3_open(env.databasePath().toUtf8().constData(), &raw), SQLITE_OK);
      const QByteArray sql = readAll(QStringLiteral(STORE_FIXTURES "/qiv-v1.sql"));
      // An empty script would run without an error and leave a database with nothing in it, so a
      // script that cannot be read has to fail here.
      QVERIFY(!sql.isEmpty());
      QCOMPARE(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(raw);
    }
    const QStringList period{"2026-03-02", "0:00:00", "2026-03-03", "0:00:00"};
    const QString before = env.root() + QStringLiteral("/before");
    // Read with the period given, as nothing has been billed in this folder by the test so far.
    QCOMPARE(test::runProcess(kQivctl, QStringList{"traffic", "--csv", before} + period).status, 0);
    const auto sites = csvRows(before + "/sites.csv");
    // The header and a single row: the old log has no host column, so all four requests come under
    // one name.
    QCOMPARE(sites.size(), 2);
    QCOMPARE(sites[1][1], QString("unknown"));
    QCOMPARE(sites[1][2], QString("4"));
    test::TestEnv::writeCp936(env.configFilePath(),
                              "[system]\nT1=x\n[expensive]\nreceive=1\nsend=1\ntimezone=*,*,0,1\n");
    QCOMPARE(test::runProcess(kQivctl, {"init"}).status, 0);
    // The billing run is what writes to the old file; the report before it only read it.
    QCOMPARE(test::runProcess(kQivctl, QStringList{"bill"} + period).status, 0);
    const QString after = env.root() + QStringLiteral("/after");
    // No period this time, so the run takes the one just billed, which is the same as before.
    QCOMPARE(test::runProcess(kQivctl, {"traffic", "--csv", after}).status, 0);
    // The upgrade adds no hosts to the old rows, so the table of sites comes out unchanged.
    QCOMPARE(csvRows(after + "/sites.csv"), sites);
    const auto users = csvRows(after + "/users.csv");
    QCOMPARE(users.size(), 5);
    for (const QStringList& u : users.mid(1)) {
      // Column 7 says whether the user was billed; 8 and 4 are the bytes received as billed and as
      // logged.
      QCOMPARE(u[7], QString("1"));
      QCOMPARE(u[8], u[4]);  // billed bytes as logged
    }
  }
};

// Makes a main function with a QCoreApplication, so no display is needed; the browser runs as a
// process of its own. The moc file has to be included because the class with Q_OBJECT is defined
// in a source file and not in a header.
QTEST_GUILESS_MAIN(TestTraffic)
#include "tst_traffic.moc"
