// The import as an operator runs it: a small log, qivctl import-squid (and
// purge) with the options of the case, and what the database holds after.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "store/Database.h"
#include "tests/support/ProcessRun.h"
#include "tests/support/TestEnv.h"

using namespace qiv;

namespace {

// One line of Squid's native format; 1797900147 is 2026-12-22 00:42:27 UTC.
QByteArray entry(const char* user, const char* hier = "HIER_DIRECT/192.0.2.7",
                 const char* code = "TCP_MISS/200", const char* bytes = "1000",
                 const char* elapsed = "250", const char* client = "10.1.0.5",
                 qint64 t = 1797900147) {
  // Elapsed is padded to six columns, as Squid's %6tr writes it. A longer value stays whole, so
  // "2678400000" in the limits case goes through uncut. The other arguments go in as given, so a
  // case can put percent escapes into user or two fields into bytes.
  return QByteArray::number(t) + ".123 " + QByteArray(elapsed).rightJustified(6, ' ') + " " +
         client + " " + code + " " + bytes + " GET http://www.example.com/ " + user + " " + hier +
         " text/html\n";
}

// The exit status of a run that went through its files and kept lines it
// could not use in the table rejected.
constexpr int kRejectedKept = 5;

// Arguments of one qivctl run; "@LOG" stands for the log file.
struct Run {
  // Any argument may hold "@LOG" with something after it: "@LOG.1" becomes the log's path plus
  // ".1". A first argument "cp" runs that program instead of qivctl.
  QStringList args;
  // Compared exactly. The cases expect 0 for a clean run, 1 for a file not read, 2 for a bad
  // setting or date and 5 for rejected lines.
  int status;
  QString outHas;  // empty: not checked
  // Looked for in the error output as a piece of text, under the same rule for empty as outHas.
  QString errHas;
};

}  // namespace

// QTest needs the metatype to keep a QList<Run> in a data column and fetch it again. It stands
// outside the unnamed namespace because the macro specialises a template of the global one.
Q_DECLARE_METATYPE(QList<Run>)

class TestImportCases : public QObject {
  Q_OBJECT

 private slots:
  // A row gives its five values in the order of the columns below. The runs of one row share a
  // database, and the query sees what the last of them left.
  void cases_data() {
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QString>("compress");  // a program that compresses the log, or empty
    // Run in this order; later ones often depend on what earlier ones stored, as a second import
    // that must find 0 new lines.
    QTest::addColumn<QList<Run>>("runs");
    QTest::addColumn<QString>("query");  // rows joined by ";", columns by "|"
    QTest::addColumn<QString>("expected");

    // The three lines differ in the user name alone: time, client, size and server are the same. A
    // count of 3 therefore also shows that lines of the same moment are not merged.
    const QByteArray three = entry("alice") + entry("bob") + entry("carol");
    // With --utc the default time of entry falls on 2026-12-22 whatever the machine's time zone.
    // The purge cases cut at that date: read five hours west of UTC, the same moment would be
    // 2026-12-21 and would count as old.
    const QStringList imp{"import-squid", "--utc"};

    // A wrong --format used to count every line as malformed, exit 0 and
    // mark the log as read.
    QTest::newRow("wrong format: lines kept, exit 5, retried with the right one")
        << three << QString()
        << QList<Run>{{imp + QStringList{"--format", "%ts %tr %<st %<a %un", "@LOG"}, 5,
                       "3 rejected (3 bad time)", "3 lines rejected, kept in the table rejected"},
                      {imp + QStringList{"--retry-rejected"}, 0,
                       "rejected lines: 3 retried, 3 rows added, 0 skipped, 0 still rejected", ""},
                      {imp + QStringList{"--retry-rejected"}, 0, "0 retried", ""},
                      {imp + QStringList{"@LOG"}, 0, ": 0 lines read", ""}}
        << "SELECT count(*), (SELECT count(*) FROM rejected) FROM proxy"
        << "3|0";
    // A retry that fails again must lose nothing: 3 lines retried, 3 still in rejected and none in
    // proxy, hence 0|3. The status is that of an import that kept rejected lines.
    QTest::newRow("retry with the format still wrong: kept, counted, exit 1")
        << three << QString()
        << QList<Run>{{imp + QStringList{"--format", "%ts %tr %<st %<a %un", "@LOG"}, kRejectedKept,
                       "3 rejected", ""},
                      {imp + QStringList{"--format", "%ts %tr %<st %<a %un", "--retry-rejected"},
                       kRejectedKept,
                       "rejected lines: 3 retried, 0 rows added, 0 skipped, 3 still rejected", ""}}
        << "SELECT count(*), (SELECT count(*) FROM rejected) FROM proxy"
        << "0|3";
    QTest::newRow("rejected line kept with file, line, reason, text")
        << entry("alice") + "garbage \x01 here\n"
        << QString()
        << QList<Run>{{imp + QStringList{"@LOG"}, 5,
                       "1 rejected (1 does not follow the log format)", ""}}
        << "SELECT Line, Reason, hex(Text), Path LIKE '%access.log' FROM rejected"
        << "2|does not follow the log format|" +
               QString(QByteArray("garbage \x01 here").toHex().toUpper()) + "|1";
    // The log is read in full twice, yet 3 rows remain and not 6: the rescan replaces the rows of
    // the first reading. The names, at first stored as logged, are then all alice.
    QTest::newRow("rescan: read again with other options, nothing doubled")
        << entry("Alice") + entry("ALICE") + entry("alice") << QString()
        << QList<Run>{{imp + QStringList{"@LOG"}, 0, "3 rows added", ""},
                      {imp + QStringList{"@LOG"}, 0, "0 lines read", ""},
                      {imp + QStringList{"--user-case", "lower", "--rescan", "@LOG"}, 0,
                       "3 lines read, 3 rows added", ""}}
        << "SELECT clientusername, count(*) FROM proxy GROUP BY 1"
        << "alice|3";

    // The cron line and the units name the rotated log before the current
    // one; until the first rotation there is none.
    QTest::newRow("a rotated log not there yet: skipped with a note")
        << three << QString()
        << QList<Run>{{imp + QStringList{"@LOG.1", "@LOG"}, 0, "access.log.1: not there yet (", ""},
                      {{"import", "@LOG-20270103.gz", "@LOG.2.xz"}, 0, "has not been rotated", ""}}
        << "SELECT count(*) FROM proxy"
        << "3";
    // A missing file makes the status 1 but does not stop the run: the log named after it still
    // gives its 3 rows. "access.log-old.1" ends like a rotated log, but there is no access.log-old
    // beside it, and ".txt" is no ending of a rotation.
    QTest::newRow("a missing log that no current log explains: not read")
        << three << QString()
        << QList<Run>{{imp + QStringList{"@LOG-old.1", "@LOG"}, 1, "3 rows added",
                       "access.log-old.1: could not be read"},
                      {imp + QStringList{"@LOG.txt"}, 1, "", "could not be read"}}
        << "SELECT count(*) FROM proxy"
        << "3";
    // Both things happen in the first run, and status 1 wins over 5. The retry names no file, so
    // what is left to report is the garbage line, which still does not fit the format, and the
    // status is 5.
    QTest::newRow("rejected lines and an unread file: the unread file decides")
        << entry("alice") + "garbage\n"
        << QString()
        << QList<Run>{{imp + QStringList{"@LOG", "@LOG.txt"}, 1, "1 rejected", "could not be read"},
                      {imp + QStringList{"--retry-rejected"}, 5, "1 still rejected", ""}}
        << "SELECT count(*), (SELECT count(*) FROM rejected) FROM proxy"
        << "1|1";
    // A log is known by its first line, not by its path. The one row of importstate follows the
    // path read last: the copy is announced once and then read without a note, and going back to
    // the first path brings the note again. Nothing is imported twice, so 3 rows and 1 state
    // remain.
    QTest::newRow("a copy of a log imported before says so")
        << three << QString()
        << QList<Run>{{imp + QStringList{"@LOG"}, 0, "3 rows added", ""},
                      {{"cp", "@LOG", "@LOG.copy"}, 0, "", ""},
                      {imp + QStringList{"@LOG.copy"}, 0,
                       "access.log.copy: the log imported before as ", ""},
                      {imp + QStringList{"@LOG.copy"}, 0, ".copy: 0 lines read", ""},
                      {imp + QStringList{"@LOG"}, 0,
                       "(the same first line), read on after line 3: 0 lines read", ""}}
        << "SELECT count(*), (SELECT count(*) FROM importstate) FROM proxy"
        << "3|1";
    // What import has read counts as read for import-squid too, so the second run finds nothing.
    // The last run replaces the rows, which leaves 3 and not 6.
    QTest::newRow("import and import-squid are one command")
        << three << QString()
        << QList<Run>{{{"import", "--utc", "@LOG"}, 0, "3 rows added", ""},
                      {imp + QStringList{"@LOG"}, 0, "0 lines read", ""},
                      {{"import", "--user-case", "lower", "--rescan", "@LOG"},
                       0,
                       "3 rows added",
                       ""}}
        << "SELECT count(*) FROM proxy"
        << "3";

    // The same moment as entry's default time: 08:42:27 at +0800 is 00:42:27 UTC.
    const QByteArray common =
        "10.1.0.5 - alice [22/Dec/2026:08:42:27 +0800] \"GET http://www.example.com/ HTTP/1.1\" "
        "200 "
        "1000 TCP_MISS:HIER_DIRECT\n";
    // A known format that lacks needed fields refuses the whole file, unlike a line that does not
    // fit. Hence 0|0|0: no rows, no rejected lines and no import state, so the log is not taken as
    // read.
    QTest::newRow("common format: the format named, the logformat line given")
        << common << QString()
        << QList<Run>{{imp + QStringList{"@LOG"}, 1, "", "in Squid's common format"}}
        << "SELECT count(*), (SELECT count(*) FROM rejected), (SELECT count(*) FROM importstate)"
           " FROM proxy"
        << "0|0|0";
    // The combined format has two more quoted fields, referer and user agent, put in here before
    // the result code. The replacement works on a copy, because the next case still uses common.
    QTest::newRow("combined format")
        << QByteArray(common).replace(" TCP_MISS", " \"-\" \"curl/7.88\" TCP_MISS") << QString()
        << QList<Run>{{imp + QStringList{"@LOG"}, 1, "",
                       "in Squid's combined format, which logs neither the elapsed time nor the "
                       "server address"}}
        << "SELECT count(*) FROM proxy"
        << "0";
    // The refusal also gives the operator a logformat line to use, with the elapsed time (%6tr)
    // that the common format lacks. Its beginning is enough to look for here.
    QTest::newRow("the logformat line to configure")
        << common << QString()
        << QList<Run>{{imp + QStringList{"@LOG"}, 1, "", "'logformat qiv %ts.%03tu %6tr %>a"}}
        << "SELECT count(*) FROM proxy"
        << "0";
    // The tools are run by cases() and must be installed, or their rows fail. Both runs name the
    // compressed file, so the second shows that the place reached is remembered for such a log
    // too.
    for (const char* tool : {"xz", "bzip2", "zstd"}) {
      QTest::newRow(qPrintable(QStringLiteral("rotated log compressed with %1").arg(tool)))
          << three << QString::fromLatin1(tool)
          << QList<Run>{{imp + QStringList{"@LOG"}, 0, "3 lines read, 3 rows added", ""},
                        {imp + QStringList{"@LOG"}, 0, "0 lines read", ""}}
          << "SELECT group_concat(clientusername) FROM proxy"
          << "alice,bob,carol";
    }

    // Neither line has a server address, but for different reasons: alice's is a cache hit, bob's
    // a tunnel that moved 0 bytes. The next two cases treat them in opposite ways.
    const QByteArray hits = entry("alice", "HIER_NONE/-", "TCP_MEM_HIT/200") +
                            entry("bob", "HIER_NONE/-", "TCP_TUNNEL/200", "0");
    // The address of --cache-hits goes to hits alone. Bob's line has no server either, but without
    // --no-server-address it is skipped and not given 0.0.0.2.
    QTest::newRow("cache hits at an address of their own")
        << hits << QString()
        << QList<Run>{{imp + QStringList{"--cache-hits", "0.0.0.2", "@LOG"}, 0,
                       "1 skipped (1 no server address)", ""}}
        << "SELECT clientusername, DestHostIP FROM proxy"
        << "alice|0.0.0.2";
    // The reverse of the case before: the hit is dropped although an address for lines without a
    // server is given, so --cache-hits decides first for a hit.
    QTest::newRow("cache hits skipped, other entries without a server kept")
        << hits << QString()
        << QList<Run>{{imp + QStringList{"--cache-hits", "skip", "--no-server-address", "0.0.0.1",
                                         "@LOG"},
                       0, "1 skipped (1 cache hits)", ""}}
        << "SELECT clientusername, DestHostIP FROM proxy"
        << "bob|0.0.0.1";
    // Both options offer an address, yet count(DestHostIP), which leaves out NULL, is 0: a denied
    // request is stored without one. The two lines are identical and both are kept.
    QTest::newRow("denied whatever the options")
        << entry("bob", "HIER_NONE/-", "TCP_DENIED/407", "3585") +
               entry("bob", "HIER_NONE/-", "TCP_DENIED/407", "3585")
        << QString()
        << QList<Run>{{imp + QStringList{"--no-server-address", "0.0.0.1", "--cache-hits",
                                         "0.0.0.2", "--user-from-address", "@LOG"},
                       0, "2 rows added (2 denied, not charged)", ""}}
        << "SELECT count(*), sum(Denied), count(DestHostIP) FROM proxy"
        << "2|2|0";

    // %5C is a backslash, so the third name is CORP\alice. Strip takes off a domain before the
    // name as well as a realm after the @, and lower does the rest: four spellings, one name with
    // 4 rows.
    QTest::newRow("names of one member made one")
        << entry("Alice") + entry("ALICE") + entry("CORP%5Calice") + entry("alice@CORP.EXAMPLE")
        << QString()
        << QList<Run>{{imp + QStringList{"--user-case", "lower", "--user-realm", "strip", "@LOG"},
                       0, "4 rows added", ""}}
        << "SELECT clientusername, count(*) FROM proxy GROUP BY 1"
        << "alice|4";
    // Without options the case and the domain stay. The escape is still decoded, so %5C is stored
    // as a backslash.
    QTest::newRow("names kept as logged by default")
        << entry("Alice") + entry("CORP%5Calice") << QString()
        << QList<Run>{{imp + QStringList{"@LOG"}, 0, "2 rows added", ""}}
        << "SELECT group_concat(clientusername, ' ') FROM proxy"
        << "Alice CORP\\alice";
    // The settings are stored by runs of their own and must come before the import, which then
    // uses them without any option: CORP\Alice becomes alice.
    QTest::newRow("the settings of the same names")
        << entry("CORP%5CAlice") << QString()
        << QList<Run>{{{"setting", "set", "import", "user-case", "lower"}, 0, "", ""},
                      {{"setting", "set", "import", "user-realm", "strip"}, 0, "", ""},
                      {imp + QStringList{"@LOG"}, 0, "1 rows added", ""}}
        << "SELECT clientusername FROM proxy"
        << "alice";
    // Storing the setting succeeds with any text; its value is checked when an import wants it.
    // That run ends with status 2 before any row is added.
    QTest::newRow("a bad setting named")
        << entry("alice") << QString()
        << QList<Run>{{{"setting", "set", "import", "user-case", "upper"}, 0, "", ""},
                      {imp + QStringList{"@LOG"}, 2, "",
                       "the setting import user-case must be keep|lower, not 'upper'"}}
        << "SELECT count(*) FROM proxy"
        << "0";

    // %0D%0A in a name used to become a real line break in the bill. A name
    // is the member's name once decoded (UTF-8, else GB18030), or else as
    // logged: a control character, a blank or bytes of neither.
    QTest::newRow("names decoded as UTF-8 or GB18030, or kept as logged")
        << entry("%E5%BC%A0%E4%B8%89") + entry("%D5%C5%C8%FD") + entry("li%e6%9d%8e") +
               entry("CORP%5C%D5%C5%C8%FD") + entry("evil%0D%0A99%20total") + entry("%FFbob") +
               entry("nul%00x%7f") + entry("li%20wei") + entry("a%C2%85b") + entry("%E3%80%80x")
        << QString() << QList<Run>{{imp + QStringList{"@LOG"}, 0, "10 rows added", ""}}
        << "SELECT group_concat(clientusername, ' ') FROM proxy"
        << QString::fromUtf8(
               "张三 张三 li李 CORP\\张三 evil%0D%0A99%20total %FFbob nul%00x%7f li%20wei a%C2%85b "
               "%E3%80%80x");
    // Decoding has to come first: until %40 has become @ there is no realm to strip. ALICE%40CORP
    // becomes ALICE@CORP, then ALICE, then alice.
    QTest::newRow("a decoded name takes the user options")
        << entry("CORP%5C%E5%BC%A0%E4%B8%89") + entry("ALICE%40CORP") << QString()
        << QList<Run>{{imp + QStringList{"--user-case", "lower", "--user-realm", "strip", "@LOG"},
                       0, "2 rows added", ""}}
        << "SELECT group_concat(clientusername, ' ') FROM proxy" << QString::fromUtf8("张三 alice");

    // The server address is stored in its short form, 2001:DB8::0:1 as 2001:db8::1. The second
    // line has "-" for a user, so its client address becomes the name, in IPv4 form. Ordering by
    // rowid keeps the order of the log.
    QTest::newRow("IPv6 server imported, IPv4-mapped client made IPv4")
        << entry("alice", "HIER_DIRECT/2001:DB8::0:1") +
               entry("-", "HIER_DIRECT/192.0.2.7", "TCP_MISS/200", "1000", "250", "::ffff:10.1.2.3")
        << QString()
        << QList<Run>{{imp + QStringList{"--user-from-address", "@LOG"}, 0, "2 rows added", ""}}
        << "SELECT clientusername, DestHostIP FROM proxy ORDER BY rowid"
        << "alice|2001:db8::1;10.1.2.3|192.0.2.7";

    // Lines a and c lie exactly on the limits: 31 days are 31 x 86,400,000 = 2,678,400,000 ms, and
    // 2^50 is 1,125,899,906,842,624. Lines b and d are one above. Line e, at 2^63 - 1, is reported
    // as a bad byte count and not as one above 2^50, so three reasons are counted once each.
    QTest::newRow("implausible values rejected, the limits themselves kept")
        << entry("a", "HIER_DIRECT/192.0.2.7", "TCP_MISS/200", "1000", "2678400000") +
               entry("b", "HIER_DIRECT/192.0.2.7", "TCP_MISS/200", "1000", "2678400001") +
               entry("c", "HIER_DIRECT/192.0.2.7", "TCP_MISS/200", "1125899906842624") +
               entry("d", "HIER_DIRECT/192.0.2.7", "TCP_MISS/200", "1125899906842625") +
               entry("e", "HIER_DIRECT/192.0.2.7", "TCP_MISS/200", "9223372036854775807")
        << QString()
        << QList<Run>{{imp + QStringList{"@LOG"}, 5,
                       "3 rejected (1 bad byte count, 1 byte count above 2^50, 1 elapsed time "
                       "above 31 days)",
                       ""}}
        << "SELECT group_concat(clientusername) FROM proxy"
        << "a,c";

    // The request size (%>st) has the limit of the reply size.
    const QString upload = "%ts.%03tu %6tr %>a %Ss/%03>Hs %<st %>st %rm %ru %[un %Sh/%<a %mt";
    // The bytes argument carries two fields here, "1000" for %<st and the request size for %>st,
    // so that entry fits the longer format unchanged.
    QTest::newRow("request size above 2^50 rejected, the limit itself kept")
        << entry("a", "HIER_DIRECT/192.0.2.7", "TCP_MISS/200", "1000 1125899906842624") +
               entry("b", "HIER_DIRECT/192.0.2.7", "TCP_MISS/200", "1000 1125899906842625")
        << QString()
        << QList<Run>{{imp + QStringList{"--format", upload, "@LOG"}, kRejectedKept,
                       "1 rejected (1 byte count above 2^50)", ""}}
        << "SELECT group_concat(clientusername || ':' || bytessent) FROM proxy"
        << "a:1125899906842624";

    // A log that went through a Windows machine, with the user name last.
    QTest::newRow("CR LF line ends, user name the last field")
        << QByteArray(
               "1797900147.123 250 10.1.0.5 TCP_MISS/200 1000 HIER_DIRECT/192.0.2.7 "
               "alice\r\n1797900148.123 250 10.1.0.5 TCP_MISS/200 1000 "
               "HIER_DIRECT/192.0.2.7 bob\r\n")
        << QString()
        << QList<Run>{{imp + QStringList{"--format",
                                         "%ts.%03tu %tr %>a %Ss/%03>Hs %<st %Sh/%<a %un", "@LOG"},
                       0, "2 rows added", ""}}
        << "SELECT group_concat(hex(clientusername)) FROM proxy"
        << QString(QByteArray("alice").toHex().toUpper() + ',' +
                   QByteArray("bob").toHex().toUpper());

    // Two lines through the parent and one direct, so the cases below can show that the options
    // leave carol's line alone.
    const QByteArray parent = entry("alice", "FIRSTUP_PARENT/172.16.0.11") +
                              entry("bob", "FIRSTUP_PARENT/172.16.0.11") + entry("carol");
    // The log is named twice in one run. The second reading finds nothing new, so the count stays
    // 2, and cases() checks that the warning comes once. The address stored is the parent's.
    QTest::newRow("parent proxy kept by default, counted, warned once")
        << parent << QString()
        << QList<Run>{{imp + QStringList{"@LOG", "@LOG"}, 0, "2 through a parent proxy",
                       "2 lines went through a parent proxy (FIRSTUP_PARENT/172.16.0.11)"}}
        << "SELECT group_concat(DestHostIP) FROM proxy"
        << "172.16.0.11,172.16.0.11,192.0.2.7";
    // Skipping is what the operator asked for, so the status stays 0 and nothing goes to rejected.
    QTest::newRow("parent proxy skipped")
        << parent << QString()
        << QList<Run>{{imp + QStringList{"--parent-as", "skip", "@LOG"}, 0,
                       "2 skipped (2 through a parent proxy)", ""}}
        << "SELECT group_concat(clientusername) FROM proxy"
        << "carol";
    // The address given replaces the parent's in the first two rows; the direct line keeps its
    // server.
    QTest::newRow("parent proxy at an address of its own")
        << parent << QString()
        << QList<Run>{{imp + QStringList{"--parent-as", "0.0.0.9", "@LOG"}, 0, "3 rows added", ""}}
        << "SELECT group_concat(DestHostIP) FROM proxy"
        << "0.0.0.9,0.0.0.9,192.0.2.7";
    // A line too long to be a log line is not read at all, so it goes
    // through no parent proxy, whatever the line before it did.
    QTest::newRow("a line too long after one through a parent proxy")
        << entry("alice", "FIRSTUP_PARENT/172.16.0.11") + QByteArray(2 << 20, 'x') + '\n' +
               entry("carol")
        << QString()
        << QList<Run>{{imp + QStringList{"@LOG"}, kRejectedKept,
                       "1 rejected (1 line too long), 1 through a parent proxy",
                       "1 lines went through a parent proxy"}}
        << "SELECT count(*), (SELECT Line FROM rejected) FROM proxy"
        << "2|2";

    // Two styles of prefix, the traditional date and an ISO time with zone, both up to
    // "squid[123]: ". Status 0 shows that what follows was read as a plain native line.
    QTest::newRow("syslog prefixes dropped")
        << "Dec 22 05:00:00 proxy1 squid[123]: " + entry("alice") +
               "2026-12-22T05:00:00.123+08:00 proxy1 squid[123]: " + entry("bob")
        << QString() << QList<Run>{{imp + QStringList{"@LOG"}, 0, "2 rows added", ""}}
        << "SELECT group_concat(clientusername) FROM proxy"
        << "alice,bob";

    // 86,400 seconds apart: old is at 2026-12-21 00:42:27 UTC, new at the same time on the 22nd,
    // so midnight of the 22nd lies between them.
    const QByteArray twoDays = entry("old", "HIER_DIRECT/192.0.2.7", "TCP_MISS/200", "1000", "250",
                                     "10.1.0.5", 1797900147 - 86400) +
                               entry("new");
    // Without --yes the purge counts and deletes nothing, and this is a success: status 0, both
    // rows still there.
    QTest::newRow("purge says what it would delete")
        << twoDays << QString()
        << QList<Run>{{imp + QStringList{"@LOG"}, 0, "2 rows added", ""},
                      {{"purge", "--before", "2026-12-22"},
                       0,
                       "1 log rows before 2026-12-22 would be deleted; give --yes to delete them",
                       ""}}
        << "SELECT count(*) FROM proxy"
        << "2";
    // The third run has a date that does not exist. It must end with status 2 and delete nothing,
    // even with --yes, so new is still there at the end.
    QTest::newRow("purge deletes with --yes")
        << twoDays << QString()
        << QList<Run>{{imp + QStringList{"@LOG"}, 0, "2 rows added", ""},
                      {{"purge", "--before", "2026-12-22", "--yes"},
                       0,
                       "1 log rows before 2026-12-22 deleted",
                       ""},
                      {{"purge", "--before", "2026-02-30", "--yes"}, 2, "", "2026-02-30"}}
        << "SELECT group_concat(clientusername) FROM proxy"
        << "new";
    // More rows than one batch of the purge deletes, the old ones between
    // the new: each batch goes on where the one before it ended.
    QByteArray mixed;
    // Even lines are old, odd ones new, 22,500 of each. i / 2 adds at most 22,499 seconds, a
    // little over 6 hours, so the old ones end at 06:57:26 on the 21st and none crosses midnight.
    for (int i = 0; i < 45'000; ++i) {
      mixed += entry(i % 2 ? "new" : "old", "HIER_DIRECT/192.0.2.7", "TCP_MISS/200", "1000", "250",
                     "10.1.0.5", 1797900147 - (i % 2 ? 0 : 86400) + i / 2);
    }
    // DISTINCT keeps the answer to one name instead of 22,500. A batch that passed over rows would
    // leave "old" in the list and a higher count.
    QTest::newRow("purge of more than a batch")
        << mixed << QString()
        << QList<Run>{{imp + QStringList{"@LOG"}, 0, "45000 rows added", ""},
                      {{"purge", "--before", "2026-12-22", "--yes"},
                       0,
                       "22500 log rows before 2026-12-22 deleted",
                       ""}}
        << "SELECT group_concat(DISTINCT clientusername), count(*) FROM proxy"
        << "new|22500";
  }

  void cases() {
    QFETCH(QByteArray, log);
    QFETCH(QString, compress);
    QFETCH(QList<Run>, runs);
    QFETCH(QString, query);
    QFETCH(QString, expected);
    // A new environment for each row, so no import state or setting reaches the next one. It has
    // to exist before the first run: qivctl gets no database path here, yet must write to the one
    // opened below.
    test::TestEnv env;
    QString path = env.root() + "/access.log";
    test::TestEnv::writeBytes(path, log);
    if (!compress.isEmpty()) {
      const test::ProcessResult c = test::runProcess(compress, {"-q", path});
      QVERIFY2(c.status == 0, qPrintable(c.err));
      // The runs must name the compressed file, so path takes on the ending of the tool.
      path += compress == "xz" ? ".xz" : compress == "bzip2" ? ".bz2" : ".zst";
      // Unlike xz and bzip2, zstd leaves its input in place. Removing it gives all three cases the
      // same directory, with the compressed log alone.
      if (compress == "zstd") QFile::remove(env.root() + "/access.log");
      QVERIFY(QFile::exists(path));
    }
    for (const Run& run : runs) {
      QStringList args = run.args;
      // The replacement is made inside each argument and changes the list in place, so it works on
      // a copy of the case's arguments.
      args.replaceInStrings("@LOG", path);
      // "cp A B" copies a log between two runs.
      const bool copy = args.first() == "cp";
      const test::ProcessResult r =
          copy ? test::runProcess("cp", args.mid(1)) : test::runProcess(QIVCTL_PATH, args);
      // Command and output together, so that a failed check shows which run of the row it was and
      // what it said.
      const QString what = args.join(' ') + "\n" + r.out + r.err;
      QVERIFY2(r.status == run.status, qPrintable(QString::number(r.status) + ": " + what));
      QVERIFY2(run.outHas.isEmpty() || r.out.contains(run.outHas), qPrintable(what));
      QVERIFY2(run.errHas.isEmpty() || r.err.contains(run.errHas), qPrintable(what));
      // The warning is given once per run, however many lines or files went through a parent.
      // Checked for any case in which it appears.
      if (r.err.contains("parent proxy (")) {
        QCOMPARE(r.err.count("parent proxy ("), 1);
      }
    }
    // Opened after the last run has ended, and read-only, so the check changes nothing in what
    // qivctl left.
    Database db = Database::open(env.databasePath(), Database::Mode::ReadOnly);
    Statement st = db.prepare(query);
    QStringList rows;
    while (st.step()) {
      QStringList cols;
      for (int c = 0; c < st.columnCount(); ++c) cols << st.value(c).toString();
      rows << cols.join('|');
    }
    // Values are compared as text, so a count of 3 is "3". A query without rows gives an empty
    // string.
    QCOMPARE(rows.join(';'), expected);
  }

  // A month's log imported while billing and the windows write: nobody waits
  // for the import's lock more than a moment.
  void lockHeldBriefly() {
    test::TestEnv env;
    const QString path = env.root() + "/access.log";
    QByteArray log;
    constexpr int kLines = 500000;
    // A line made below has 115 bytes, so 120 for each holds the 60 MB in one allocation.
    log.reserve(kLines * 120);
    for (int i = 0; i < kLines; ++i) {
      log += entry("alice", "HIER_DIRECT/192.0.2.7", "TCP_MISS/200", "1000", "250", "10.1.0.5",
                   1797000000 + i);
    }
    test::TestEnv::writeBytes(path, log);
    // Opened before the import starts, so that opening the file is not part of the waits measured.
    Database db = Database::open(env.databasePath());
    QProcess p;
    QElapsedTimer whole;
    whole.start();
    p.start(QIVCTL_PATH, {"import-squid", "--utc", path});
    // If the program could not be started, the loop below would end at once and nothing would have
    // been measured.
    QVERIFY(p.waitForStarted());
    qint64 longest = 0;
    int writes = 0;
    // Prepared once, outside the timed part, and reset after each run so the next round can use it
    // again.
    Statement add = db.prepare("INSERT INTO emails (name, email) VALUES ('a', 'a@example.com')");
    while (p.state() != QProcess::NotRunning) {
      QElapsedTimer wait;
      wait.start();
      // IMMEDIATE takes the write lock here and not at the INSERT, as a plain BEGIN would. SQLite
      // lets one connection write at a time, so the time this statement takes is the wait for the
      // import's batch.
      db.exec("BEGIN IMMEDIATE");  // waits up to the busy timeout
      longest = std::max(longest, wait.elapsed());
      add.run();
      add.reset();
      db.exec("COMMIT");
      ++writes;
      // Not just a pause: qWait runs the event loop, through which QProcess notices that the
      // program has ended. With a plain sleep the state would stay Running and the loop would not
      // end. The 20 ms also leave the lock free for the import.
      QTest::qWait(20);
    }
    const qint64 took = whole.elapsed();
    // The import has to get through as well, although another connection kept taking the lock
    // between its batches.
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(Statement(db.prepare("SELECT count(*) FROM proxy")).step(), true);
    qInfo("import %lld ms, %d writes between its batches, longest wait %lld ms", took, writes,
          longest);
    // With a pause of 20 ms a run under one second allows fewer than 50 tries, too few to say much
    // about the longest wait. The numbers are printed before this, so they show in a skipped run
    // too.
    if (took < 1000) QSKIP("the import was too quick to tell");
    // The longest single wait counts, not the average: one batch that held the lock too long is
    // enough to fail.
    QVERIFY2(longest < 600, qPrintable(QString::number(longest)));
  }
};

// Without a GUI, but with the event loop that QProcess and qWait need.
QTEST_GUILESS_MAIN(TestImportCases)
#include "tst_importcases.moc"
