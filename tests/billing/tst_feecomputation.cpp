// The fee computation over a real qiv.db: period, address ranges, time zones,
// pieces, fees and the rows of output.
#include <QTest>

#include "billing/Charging.h"
#include "billing/DateText.h"
#include "billing/FeeComputation.h"
#include "billing/FeeFunctions.h"
#include "billing/Period.h"
#include "tests/billing/BillingFixture.h"
#include "tests/support/ScriptedPrompter.h"

using namespace qiv;
using qiv::test::BillingFixture;
using qiv::test::ScriptedPrompter;

namespace {

// Compared literally with the recorded boxes, so a change of wording in the billing code has to be
// made here too. addressInNoRange and repeatedRecords expect one copy for each record whose
// address finds no range, as long as boxes are not silenced.
const QString kNotFound = QStringLiteral("此记录的IP地址不在数据库中。");

// Runs one complete scan over the fixture's log: the texts become period keys, FeeComputation
// reads the tables as they stand now, and the rows land in output. Fill the tables before the
// call. The default period spans 2024, but both of its ends are exclusive, so a record logged
// exactly at an end would not match.
ScanResult scan(BillingFixture& fx, Prompter& p, const QString& sd = "2024-01-01",
                const QString& st = "0:00", const QString& ed = "2024-12-31",
                const QString& et = "23:59:59", ScanHooks hooks = {}) {
  // The fields go by index: start date, start time, end date, end time. Swapping two of them would
  // still compile and give another period.
  PeriodTexts t;
  t[0] = sd;
  t[1] = st;
  t[2] = ed;
  t[3] = et;
  // Clears the rows of an earlier scan on the same fixture, so that output() afterwards shows this
  // scan alone; addressInNoRange scans the same log twice.
  emptyOutput(fx.db);
  FeeComputation fc(fx.db, periodKeys(t), p);
  return fc.ScanLog(hooks);
}

// One all-day cheap zone and one range over every address at the given rates.
void simpleTables(BillingFixture& fx, int send = 0, int recvd = 0, int time = 0, int zoneFee = 0,
                  int rate = 0) {
  // Range and zone must share a class, here 1: a zone of another class is passed over, and its
  // time fee would then never be charged.
  fx.addRange("0.0.0.0", "255.255.255.255", send, recvd, time, 1);
  fx.addZone("00:00:00", "23:59:59", zoneFee, rate, 1);
}

// Gives the Name column in table order, which is how the tests check both who was charged and in
// what order the rows were written.
QStringList names(const QList<QVariantMap>& rows) {
  QStringList out;
  for (const auto& r : rows)
    out.append(r.value("Name").isNull() ? "<null>" : r.value("Name").toString());
  return out;
}

}  // namespace

// Each test slot builds its own BillingFixture and ScriptedPrompter, so tables, rows and recorded
// boxes do not pass from one test to the next. Qt Test runs chargePieces once for each row that
// chargePieces_data adds.
class TstFeeComputation : public QObject {
  Q_OBJECT

 private slots:
  void chargePieces_data();
  void chargePieces();
  void periodBounds();
  void emptyLogAndNoMatch();
  void workedFee();
  void accumulation();
  void groups();
  void nullUserRowPerPiece();
  void classOutsideOneToThree();
  void rangeOrder();
  void bytesOnceAcrossPieces();
  void largeTransfer();
  void gapKeepsAddressFee();
  void addressInNoRange();
  void repeatedRecords();
  void unreadableRecords();
  void manyMatches();
};

// The log time is the end of a request, which reaches back from it by its length: 600000 ms logged
// at 10:30:00 ran from 10:20:00. The lengths in a row's pieces must add up to its ms, gaps
// included.
void TstFeeComputation::chargePieces_data() {
  // Zones are "start-end" of class 1, or "start-end/2" of class 2; each zone's
  // time fee is its position + 1, so a piece "ms@fee" names its zone (0: gap).
  QTest::addColumn<QStringList>("zones");
  // Qt Test checks the type of a row's value against its column, hence the qint64 casts in the
  // rows; a plain int would be refused at run time.
  QTest::addColumn<qint64>("ms");
  QTest::addColumn<QString>("logTime");
  QTest::addColumn<QStringList>("pieces");
  const QStringList day{"00:00:00-23:59:59"};
  QTest::newRow("inside one zone") << QStringList{"08:00:00-18:00:00"} << qint64(600'000)
                                   << "10:30:00" << QStringList{"600000@1"};
  // One hour logged at 01:00:00 starts exactly at 00:00:00, so nothing falls on the day before and
  // no piece for its last second appears.
  QTest::newRow("starts at midnight")
      << day << qint64(3'600'000) << "01:00:00" << QStringList{"3600000@1"};
  // A request without length still makes one piece of 0 ms, so the code that takes the pieces runs
  // once for it.
  QTest::newRow("length 0") << day << qint64(0) << "12:00:00" << QStringList{"0@1"};
  // Before midnight up to 24:00, whose last second finds the 23:59:59 zone
  // again; then the part after midnight.
  QTest::newRow("crosses midnight")
      << day << qint64(7'200'000) << "01:00:00" << QStringList{"3599000@1", "1000@1", "3600000@1"};
  // Runs from 07:30 to 08:30. At 08:00 the first zone has ended and the second has begun, which
  // gives 30 minutes, or 1800000 ms, to each.
  QTest::newRow("zone boundary") << QStringList{"00:00:00-08:00:00", "08:00:00-18:00:00"}
                                 << qint64(3'600'000) << "08:30:00"
                                 << QStringList{"1800000@1", "1800000@2"};
  // Both zones hold 09:00, where the piece starts; the one with the later start, 08:00, takes it.
  QTest::newRow("overlap: later zone wins")
      << QStringList{"06:00:00-12:00:00", "08:00:00-18:00:00"} << qint64(3'600'000) << "10:00:00"
      << QStringList{"3600000@2"};
  // Runs from 07:00 to 13:00. At 07:00 just the first zone is open, and it keeps the request up to
  // its own end at 12:00, five hours, although the second opens at 08:00. A zone is chosen where a
  // piece starts, not again whenever another one opens.
  QTest::newRow("overlap: runs past earlier")
      << QStringList{"06:00:00-12:00:00", "08:00:00-18:00:00"} << qint64(6 * 3'600'000)
      << "13:00:00" << QStringList{"18000000@1", "3600000@2"};
  // Same start: the wider zone comes first by ID, so the narrower one wins
  // the start; where it ends, the wider one that goes on takes the rest.
  QTest::newRow("zone ends at piece start")
      << QStringList{"00:00:00-23:59:59", "00:00:00-08:00:00"} << qint64(2 * 3'600'000)
      << "09:00:00" << QStringList{"3600000@2", "3600000@1"};
  // Runs from 10:30 to 11:30: the narrower zone takes the half hour up to 11:00, then the wider
  // one the half hour after it.
  QTest::newRow("same start, the longer zone goes on")
      << QStringList{"10:00:00-12:00:00", "10:00:00-11:00:00"} << qint64(3'600'000) << "11:30:00"
      << QStringList{"1800000@2", "1800000@1"};
  // A zone that has ended charges nothing after its end: up to the next
  // zone's start is a gap.
  QTest::newRow("ended zone leaves a gap")
      << QStringList{"09:00:00-10:00:00", "13:00:00-18:00:00"} << qint64(3 * 3'600'000)
      << "13:00:00" << QStringList{"10800000@0"};
  // Runs from 10:00 to 14:00. A zone's end is exclusive, so the first zone no longer holds 10:00:
  // three hours of gap, then one hour in the second zone.
  QTest::newRow("ended zone, gap, next zone")
      << QStringList{"09:00:00-10:00:00", "13:00:00-18:00:00"} << qint64(4 * 3'600'000)
      << "14:00:00" << QStringList{"10800000@0", "3600000@2"};
  // With no later zone to stop at, the gap reaches to the end of the request: 09:00 to 10:00 is
  // charged, 10:00 to 12:00 is not.
  QTest::newRow("ended zone, gap to the piece's end")
      << QStringList{"09:00:00-10:00:00"} << qint64(3 * 3'600'000) << "12:00:00"
      << QStringList{"3600000@1", "7200000@0"};
  // The day's last second stays with the zone that ends at 23:59:59.
  QTest::newRow("last second of the day")
      << QStringList{"00:00:00-12:00:00", "20:00:00-23:59:59"} << qint64(2 * 3'600'000)
      << "00:30:00" << QStringList{"5399000@2", "1000@2", "1800000@1"};
  // The class 2 zone starts later and would win at 10:20 if classes were mixed; the expected fee
  // of 1 shows that it is left out.
  QTest::newRow("other class ignored") << QStringList{"00:00:00-23:59:59", "08:00:00-18:00:00/2"}
                                       << qint64(600'000) << "10:30:00" << QStringList{"600000@1"};
  // Runs from 13:00 to 15:00 and opens with an hour in no zone; the gap ends where the next zone
  // starts, at 14:00.
  QTest::newRow("starts in a gap")
      << QStringList{"08:00:00-12:00:00", "14:00:00-18:00:00"} << qint64(2 * 3'600'000)
      << "15:00:00" << QStringList{"3600000@0", "3600000@2"};
  // Starts at 12:00 sharp, the end of the first zone, which therefore gets no piece, not even one
  // of length 0.
  QTest::newRow("starts at a zone's end")
      << QStringList{"08:00:00-12:00:00", "14:00:00-18:00:00"} << qint64(3 * 3'600'000)
      << "15:00:00" << QStringList{"7200000@0", "3600000@2"};
  // The narrow zone wins the start and ends inside the wide one, which goes
  // on and takes the rest; from 12:00 no zone runs.
  QTest::newRow("zone ends at piece start inside another")
      << QStringList{"00:00:00-12:00:00", "06:00:00-08:00:00", "09:00:00-10:00:00"}
      << qint64(3 * 3'600'000) << "10:00:00" << QStringList{"3600000@2", "7200000@1"};
  // Runs from 09:00 to 13:00 through three states: the narrow zone for an hour, the wide one it
  // had hidden for two, and a gap from 12:00.
  QTest::newRow("passed over, then a gap")
      << QStringList{"00:00:00-12:00:00", "09:00:00-10:00:00"} << qint64(4 * 3'600'000)
      << "13:00:00" << QStringList{"3600000@2", "7200000@1", "3600000@0"};
  // Runs from 11:00 to 15:00; the two hours between the zones form one piece of their own and are
  // not added to either neighbour.
  QTest::newRow("runs through a gap")
      << QStringList{"08:00:00-12:00:00", "14:00:00-18:00:00"} << qint64(4 * 3'600'000)
      << "15:00:00" << QStringList{"3600000@1", "7200000@0", "3600000@2"};
  // Without a zone of the class the whole request is a single gap piece, not an error and not a
  // missing piece.
  QTest::newRow("no zone of the class") << QStringList{"00:00:00-23:59:59/2"} << qint64(600'000)
                                        << "10:30:00" << QStringList{"600000@0"};
  // The pieces are not in order of time. Whole days are taken off first, each as a full day with
  // its last second apart, and the two hours left are then split as in the row that crosses
  // midnight: 2 x 86400000 + 3599000 + 1000 + 3600000 ms.
  QTest::newRow("more than a day") << day << qint64(2 * 86'400'000 + 2 * 3'600'000) << "01:00:00"
                                   << QStringList{"86399000@1", "1000@1", "86399000@1", "1000@1",
                                                  "3599000@1",  "1000@1", "3600000@1"};
  // A day is taken off just while more than 24 hours are left. Exactly 24 hours are cut at
  // midnight instead: 06:00 to 24:00 makes 64799000 + 1000 ms, and 00:00 to 06:00 the other
  // 21600000.
  QTest::newRow("exactly a day") << day << qint64(86'400'000) << "06:00:00"
                                 << QStringList{"64799000@1", "1000@1", "21600000@1"};
}

// Takes each request two ways over the same tariff: first through splitRequest and splitPart with
// a fee added up here, then through chargeRequest. The piece list proves the splitting, and the
// equal fees prove that the charging uses the same pieces.
void TstFeeComputation::chargePieces() {
  QFETCH(QStringList, zones);
  QFETCH(qint64, ms);
  QFETCH(QString, logTime);
  QFETCH(QStringList, pieces);

  BillingFixture fx;
  ScriptedPrompter p;
  // The address range charges nothing itself, so the fee compared at the end comes from the zones
  // alone.
  fx.addRange("0.0.0.0", "255.255.255.255", 0, 0, 0, 1);
  for (int i = 0; i < zones.size(); ++i) {
    QString z = zones[i];
    int type = 1;
    // The suffix has to go before the text is cut at the dash, or it would stay on the zone's end
    // time.
    if (z.endsWith("/2")) {
      type = 2;
      z.chop(2);
    }
    // The time fee doubles as the zone's number in the piece texts. The rate of 1 leaves it
    // unchanged, so zone i costs i + 1 an hour.
    fx.addZone(z.section('-', 0, 0), z.section('-', 1, 1), i + 1, 1, type);
  }
  Charging charging(Tariff::read(fx.db), {});
  // Must come before classZones() and chargeRequest: the lookup sets the class and the rates that
  // both work with.
  QVERIFY(charging.FindIPZone(QStringLiteral("10.0.0.1")));
  const qint64 tod = TimeToMs(*recognizeDate(logTime));
  // The pieces of the request in the zones of the class found, and the fee
  // they make: zone i charges i + 1 per hour.
  QStringList got;
  double fee = 0;
  // The outer split cuts the request by days and hands on a length with the time of day at which
  // that part ends; the inner split cuts each part at the zones' bounds.
  splitRequest(ms, tod, [&](qint64 length, qint64 end) {
    splitPart(charging.classZones(), length, end, [&](const Zone* zone, qint64 piece) {
      // A gap arrives as a null zone and counts as fee 0. In the zone boundary row the sum is 1800
      // x 1 / 3600 + 1800 x 2 / 3600 = 1.5.
      const qint32 zoneFee = zone ? zone->timeFee : 0;
      got.append(QString("%1@%2").arg(piece).arg(zoneFee));
      fee += piece / 1000.0 * zoneFee / 3600;
    });
  });
  QCOMPARE(got, pieces);
  const QByteArray user("u");
  charging.chargeRequest(user.constData(), 1, 0, 0, ms, tod);
  // Index 0 is class 1, the class of the range. The full length must arrive there, since time in a
  // gap is connection time too.
  QCOMPARE(charging.users().at(0).connect[0], ms);
  QCOMPARE(charging.users().at(0).fee.value(), fee);
}

// Eight records sit around the two ends of one period. Both ends are exclusive to the second, and
// the time of day matters just on the first and last day: 00:00:00 on March 2 matches although it
// is earlier than 08:00.
void TstFeeComputation::periodBounds() {
  BillingFixture fx;
  ScriptedPrompter p;
  simpleTables(fx);
  fx.addLog("2024-03-01", "08:00:00", "at-start", "1.1.1.1", 1000);
  fx.addLog("2024-03-01", "08:00:01", "second-after", "1.1.1.1", 1000);
  fx.addLog("2024-03-01", "07:59:59", "before", "1.1.1.1", 1000);
  fx.addLog("2024-03-02", "00:00:00", "day-between-early", "1.1.1.1", 1000);
  fx.addLog("2024-03-02", "23:59:59", "day-between-late", "1.1.1.1", 1000);
  fx.addLog("2024-03-03", "17:59:59", "before-end", "1.1.1.1", 1000);
  fx.addLog("2024-03-03", "18:00:00", "at-end", "1.1.1.1", 1000);
  fx.addLog("2024-03-04", "01:00:00", "after", "1.1.1.1", 1000);
  const ScanResult r = scan(fx, p, "2024-3-1", "8:00", "2024/3/3", "18:00:00");
  QCOMPARE(r.outcome, ScanResult::Outcome::Matched);
  QCOMPARE(r.matched, qint64(4));
  QCOMPARE(names(fx.output()),
           QStringList({"second-after", "day-between-early", "day-between-late", "before-end"}));
  // A scan that charges all its matched records and can read the whole log shows no box.
  QVERIFY(p.entries().isEmpty());
}

void TstFeeComputation::emptyLogAndNoMatch() {
  BillingFixture fx;
  ScriptedPrompter p;
  simpleTables(fx);
  bool done = false;
  ScanHooks hooks;
  // The hook looks at the prompter while the scan is still running, which proves the order:
  // scanDone first, then the message. A failing check in here leaves just the lambda, but Qt Test
  // still marks the test as failed.
  hooks.scanDone = [&] {
    done = true;
    QVERIFY(p.entries().isEmpty());
  };
  ScanResult r = scan(fx, p, "2024-1-1", "0:00", "2024-1-2", "0:00", hooks);
  QCOMPARE(r.outcome, ScanResult::Outcome::EmptyLog);
  QCOMPARE(p.texts(), QStringList{"记录文件为空"});
  QCOMPARE(p.entries().at(0).caption, QString("查询失败"));
  // An empty log ends the scan before scanDone is reached.
  QVERIFY(!done);

  // A period whose end equals its start matches nothing; the window unloads
  // before the message.
  p.clear();
  // One record makes the log non-empty, so the second scan gets past the check for an empty log;
  // its time equals both ends of the period.
  fx.addLog("2024-01-01", "08:00:00", "u", "1.1.1.1", 1000);
  r = scan(fx, p, "2024-1-1", "8:00", "2024-1-1", "8:00", hooks);
  QCOMPARE(r.outcome, ScanResult::Outcome::NoMatch);
  QVERIFY(done);
  QCOMPARE(p.texts(), QStringList{"没有合乎条件的记录"});
  QCOMPARE(p.entries().at(0).caption, QString("查询失败"));
  QVERIFY(fx.output().isEmpty());
}

// Byte rates are per million bytes, time rates per hour. Received: 500000 x 2 / 1000000 = 1.0;
// sent: 0.1; the address's time rate: 5.0; the zone's fee times its rate: 2 x 3 = 6.0; together
// 12.1.
void TstFeeComputation::workedFee() {
  BillingFixture fx;
  ScriptedPrompter p;
  simpleTables(fx, 1, 2, 5, 2, 3);
  fx.addLog("2024-03-01", "12:00:00", "li", "10.0.0.1", 3'600'000, 100'000, 500'000);
  scan(fx, p);
  const auto rows = fx.output();
  QCOMPARE(rows.size(), 1);
  QCOMPARE(rows[0]["TotalFee"].toDouble(), 1.0 + 0.1 + 5.0 + 6.0);
  QCOMPARE(rows[0]["No"].toLongLong(), 1LL);
  QCOMPARE(rows[0]["CheapSent"].toLongLong(), 100'000LL);
  QCOMPARE(rows[0]["CheapRecvd"].toLongLong(), 500'000LL);
  QCOMPARE(rows[0]["CheapConnect"].toLongLong(), 3'600'000LL);
  QCOMPARE(rows[0]["TotalConnect"].toLongLong(), 3'600'000LL);
  QCOMPARE(rows[0]["FreeSent"].toLongLong(), 0LL);
  QVERIFY(rows[0]["Note"].isNull());
}

// Classes 1, 2 and 3 fill the Cheap, Free and Expensive columns, and the Total columns add them
// up. Names are compared exactly, so a capital letter or a trailing blank opens a row of its own.
// There are no zones and no time rates, which leaves the fee to the bytes.
void TstFeeComputation::accumulation() {
  BillingFixture fx;
  ScriptedPrompter p;
  fx.addRange("10.0.0.0", "10.255.255.255", 1, 1, 0, 1);
  fx.addRange("20.0.0.0", "20.255.255.255", 1, 1, 0, 2);
  fx.addRange("0.0.0.0", "255.255.255.255", 1, 1, 0, 3);
  fx.addLog("2024-03-01", "12:00:00", "wang", "10.0.0.1", 1000, 1'000'000, 2'000'000);
  // A dash stands for no bytes and keeps the record chargeable: this user ends with 0 sent and 5
  // received.
  fx.addLog("2024-03-01", "12:00:01", "Wang", "20.0.0.1", 2000, "-", 5);
  fx.addLog("2024-03-01", "12:00:02", "wang", "30.0.0.1", 3000, 7, "-");
  fx.addLog("2024-03-01", "12:00:03", "wang ", "20.0.0.1", 4000, 1, 1);
  // Numbers stored as text count like integers, blanks around them included.
  fx.addLog("2024-03-01", "12:00:04", "wang", "20.0.0.2", 5000, "10", " 20 ");
  scan(fx, p);
  const auto rows = fx.output();
  QCOMPARE(names(rows), QStringList({"wang", "Wang", "wang "}));
  const auto& w = rows[0];
  QCOMPARE(w["CheapSent"].toLongLong(), 1'000'000LL);
  QCOMPARE(w["CheapRecvd"].toLongLong(), 2'000'000LL);
  QCOMPARE(w["CheapConnect"].toLongLong(), 1000LL);
  QCOMPARE(w["FreeSent"].toLongLong(), 10LL);
  QCOMPARE(w["FreeRecvd"].toLongLong(), 20LL);
  QCOMPARE(w["FreeConnect"].toLongLong(), 5000LL);
  QCOMPARE(w["ExpensiveSent"].toLongLong(), 7LL);
  QCOMPARE(w["ExpensiveRecvd"].toLongLong(), 0LL);
  QCOMPARE(w["ExpensiveConnect"].toLongLong(), 3000LL);
  QCOMPARE(w["TotalSent"].toLongLong(), 1'000'017LL);
  QCOMPARE(w["TotalRecvd"].toLongLong(), 2'000'020LL);
  QCOMPARE(w["TotalConnect"].toLongLong(), 9000LL);
  QCOMPARE(w["TotalFee"].toDouble(), 1.0 + 2.0 + 7 / 1e6 + (10 / 1e6 + 20 / 1e6));
  QCOMPARE(rows[1]["FreeSent"].toLongLong(), 0LL);
  QCOMPARE(rows[1]["FreeRecvd"].toLongLong(), 5LL);
}

// The group is looked up by the trimmed name, yet the row keeps the name as logged: the padded
// name gets its own row and still finds staff. Where a user is in two groups the one entered first
// wins, and the case of letters counts.
void TstFeeComputation::groups() {
  BillingFixture fx;
  ScriptedPrompter p;
  simpleTables(fx);
  fx.addGroup("staff", "li");
  fx.addGroup("guests", "li");
  fx.addGroup("night", "o'brien");
  fx.addGroup("empty", QVariant());
  fx.addLog("2024-03-01", "12:00:00", "li", "1.1.1.1", 1000);
  fx.addLog("2024-03-01", "12:00:00", " li ", "1.1.1.1", 1000);
  fx.addLog("2024-03-01", "12:00:00", "o'brien", "1.1.1.1", 1000);
  fx.addLog("2024-03-01", "12:00:00", "zhao", "1.1.1.1", 1000);
  fx.addLog("2024-03-01", "12:00:00", "LI", "1.1.1.1", 1000);
  scan(fx, p);
  const auto rows = fx.output();
  QCOMPARE(names(rows), QStringList({"li", " li ", "o'brien", "zhao", "LI"}));
  QCOMPARE(rows[0]["GroupName"].toString(), QString("staff"));
  QCOMPARE(rows[1]["GroupName"].toString(), QString("staff"));
  QCOMPARE(rows[2]["GroupName"].toString(), QString("night"));
  QVERIFY(rows[3]["GroupName"].isNull());
  QVERIFY(rows[4]["GroupName"].isNull());
}

void TstFeeComputation::nullUserRowPerPiece() {
  BillingFixture fx;
  ScriptedPrompter p;
  // A null user has no name to add up under, so each piece writes its own row, while named users
  // get one row for the whole scan.
  simpleTables(fx, 1, 1);
  fx.addLog("2024-03-01", "12:00:00", QVariant(), "1.1.1.1", 1000, 100, 200);
  // Crosses midnight: three pieces, three rows; the bytes go with the first.
  fx.addLog("2024-03-02", "01:00:00", QVariant(), "1.1.1.1", 7'200'000, 300, 400);
  fx.addLog("2024-03-02", "02:00:00", "u", "1.1.1.1", 1000);
  // An empty name is a name: one row for both records.
  fx.addLog("2024-03-02", "02:00:00", "", "1.1.1.1", 1000);
  // Repeats the empty name, so its single row must hold 1000 + 1000 ms.
  fx.addLog("2024-03-02", "02:00:01", "", "1.1.1.1", 1000);
  scan(fx, p);
  const auto rows = fx.output();
  QCOMPARE(names(rows), QStringList({"<null>", "<null>", "<null>", "<null>", "u", ""}));
  QCOMPARE(rows[5]["TotalConnect"].toLongLong(), 2000LL);
  QCOMPARE(rows[0]["TotalSent"].toLongLong(), 100LL);
  QCOMPARE(rows[1]["TotalSent"].toLongLong(), 300LL);
  // The second record runs from 23:00 to 01:00, which gives rows of 3599000, 1000 and 3600000 ms.
  QCOMPARE(rows[1]["TotalConnect"].toLongLong(), 3'599'000LL);
  QCOMPARE(rows[2]["TotalSent"].toLongLong(), 0LL);
  QCOMPARE(rows[3]["TotalConnect"].toLongLong(), 3'600'000LL);
}

// A class without columns of its own still costs money: 1.0 for each direction plus one second at
// 3600 + 5 x 5 an hour, 3625 / 3600. The sums stay 0, since the totals cover just the three
// classes that have columns.
void TstFeeComputation::classOutsideOneToThree() {
  BillingFixture fx;
  ScriptedPrompter p;
  fx.addRange("0.0.0.0", "255.255.255.255", 1, 1, 3600, 7);
  fx.addZone("00:00:00", "23:59:59", 5, 5, 7);
  fx.addLog("2024-03-01", "12:00:00", "u", "1.1.1.1", 1000, 1'000'000, 1'000'000);
  scan(fx, p);
  const auto rows = fx.output();
  QCOMPARE(rows.size(), 1);
  QCOMPARE(rows[0]["TotalFee"].toDouble(), 1.0 + 1.0 + (1.0 * 3600 + 1.0 * 5 * 5) / 3600);
  QCOMPARE(rows[0]["TotalSent"].toLongLong(), 0LL);
  QCOMPARE(rows[0]["TotalConnect"].toLongLong(), 0LL);
}

void TstFeeComputation::rangeOrder() {
  BillingFixture fx;
  ScriptedPrompter p;
  // The catch-all is entered first but comes after the cheap ranges in
  // IPZone2; of two cheap ranges the earlier one wins.
  fx.addRange("0.0.0.0", "255.255.255.255", 0, 0, 0, 3);
  fx.addRange("10.0.0.0", "10.0.0.255", 0, 0, 0, 1);
  // Narrower than the cheap range above, but of a higher class: neither being narrow nor an exact
  // hit puts a range first.
  fx.addRange("10.0.0.5", "10.0.0.5", 0, 0, 0, 2);
  fx.addRange("10.0.0.0", "10.0.0.10", 0, 0, 3600, 1);
  fx.addZone("00:00:00", "23:59:59", 0, 0, 1);
  fx.addZone("00:00:00", "23:59:59", 0, 0, 2);
  fx.addZone("00:00:00", "23:59:59", 0, 0, 3);
  Charging charging(Tariff::read(fx.db), {});
  const struct {
    const char* ip;
    int type;
    int time;
  } cases[] = {{"10.0.0.0", 1, 0},
               {"10.0.0.255", 1, 0},
               {"10.0.0.5", 1, 0},
               {"10.0.1.0", 3, 0},
               {"9.255.255.255", 3, 0}};
  for (const auto& c : cases) {
    QVERIFY2(charging.FindIPZone(QString::fromLatin1(c.ip)), c.ip);
    QCOMPARE(int(charging.context().ZoneClass), c.type);
    QCOMPARE(int(charging.context().AddrTimeRate), c.time);
  }
  QVERIFY(p.entries().isEmpty());
}

void TstFeeComputation::bytesOnceAcrossPieces() {
  BillingFixture fx;
  ScriptedPrompter p;
  fx.addRange("0.0.0.0", "255.255.255.255", 1, 2, 0, 1);
  // Ends a second before noon. That second belongs to no zone and forms the fifth piece: 22:00 to
  // 23:59:59, the day's last second, 00:00 to 11:59:59, the gap second, and 12:00 to 13:00.
  fx.addZone("00:00:00", "11:59:59", 0, 0, 1);
  fx.addZone("12:00:00", "23:59:59", 0, 0, 1);
  // Crosses midnight and noon: five pieces, bytes counted once.
  fx.addLog("2024-03-02", "13:00:00", "u", "1.1.1.1", 15 * 3'600'000, 1'000'000, 1'000'000);
  scan(fx, p);
  const auto rows = fx.output();
  QCOMPARE(rows[0]["CheapSent"].toLongLong(), 1'000'000LL);
  QCOMPARE(rows[0]["TotalRecvd"].toLongLong(), 1'000'000LL);
  QCOMPARE(rows[0]["CheapConnect"].toLongLong(), 15 * 3'600'000LL);
  // One million bytes each way at rates 1 and 2 make 3.0; counting the bytes with each of the five
  // pieces would make 15.0.
  QCOMPARE(rows[0]["TotalFee"].toDouble(), 3.0);
}

// Three thousand million bytes do not fit a signed 32-bit integer, and the product with the rate,
// 9 x 10^13, is far beyond it. Divided by a million that is 90000000 for each direction; one count
// is bound as a number, the other as text.
void TstFeeComputation::largeTransfer() {
  BillingFixture fx;
  ScriptedPrompter p;
  simpleTables(fx, 30000, 30000);
  fx.addLog("2024-03-01", "12:00:00", "u", "1.1.1.1", 1000, 3'000'000'000LL, "3000000000");
  scan(fx, p);
  const auto rows = fx.output();
  QCOMPARE(rows[0]["TotalSent"].toLongLong(), 3'000'000'000LL);
  QCOMPARE(rows[0]["TotalRecvd"].toLongLong(), 3'000'000'000LL);
  QCOMPARE(rows[0]["TotalFee"].toDouble(), 2 * 90'000'000.0);
}

void TstFeeComputation::gapKeepsAddressFee() {
  BillingFixture fx;
  ScriptedPrompter p;
  fx.addRange("0.0.0.0", "255.255.255.255", 0, 0, 10, 2);
  fx.addZone("08:00:00", "12:00:00", 100, 1, 2);
  // 01:00 to 02:00 lies before the only zone.
  fx.addLog("2024-03-01", "02:00:00", "u", "1.1.1.1", 3'600'000);
  scan(fx, p);
  const auto rows = fx.output();
  // One hour at the address's time rate of 10. The zone's 100 must not show up, and the hour still
  // counts as connection time.
  QCOMPARE(rows[0]["TotalFee"].toDouble(), 10.0);
  QCOMPARE(rows[0]["FreeConnect"].toLongLong(), 3'600'000LL);
}

void TstFeeComputation::addressInNoRange() {
  BillingFixture fx;
  ScriptedPrompter p;
  fx.addRange("10.0.0.0", "10.0.0.255", 1, 1, 3600, 1);
  fx.addZone("00:00:00", "23:59:59", 0, 0, 1);
  // Good records stand before and after the three that fail, so rates carried over from the first
  // would show up as extra rows.
  fx.addLog("2024-03-01", "12:00:00", "a", "10.0.0.1", 1000, 1'000'000, 0);
  fx.addLog("2024-03-01", "12:00:01", "b", "11.0.0.1", 1000, 1'000'000, 0);
  fx.addLog("2024-03-01", "12:00:02", "c", "10.0.0", 1000, 1'000'000, 0);
  fx.addLog("2024-03-01", "12:00:03", "d", "host.example", 1000, 1'000'000, 0);
  fx.addLog("2024-03-01", "12:00:04", "e", "10.0.0.2", 1000, 1'000'000, 0);
  ScanResult r = scan(fx, p);
  // Not charged with the rates left from the record before.
  QCOMPARE(names(fx.output()), QStringList({"a", "e"}));
  // Records without a range still count as matched; notFound is a part of matched, not a number
  // beside it.
  QCOMPARE(r.matched, qint64(5));
  QCOMPARE(r.notFound, qint64(3));
  QCOMPARE(p.texts(), QStringList({kNotFound, kNotFound, kNotFound}));
  QCOMPARE(p.entries().at(0).caption, QString("查询失败"));
  QCOMPARE(p.entries().at(0).kind, ScriptedPrompter::Kind::Choice);

  // "全部忽略" on the first box: no more boxes in this scan.
  p.clear();
  p.answerChoice(1);
  r = scan(fx, p);
  QCOMPARE(p.texts(), QStringList{kNotFound});
  // Silencing the boxes does not stop the counting.
  QCOMPARE(r.notFound, qint64(3));
}

void TstFeeComputation::repeatedRecords() {
  // The address and the user of the record before are looked up again only
  // when they change; the outcome is the same as looking up every record.
  BillingFixture fx;
  ScriptedPrompter p;
  fx.addRange("10.0.0.0", "10.0.0.255", 1, 0, 0, 1);
  // Same span as the cheap range and hidden behind it until the class 1 rows are deleted further
  // down; its send rate of 2 then tells which range was found.
  fx.addRange("10.0.0.0", "10.0.0.255", 2, 0, 0, 3);
  fx.addZone("00:00:00", "23:59:59", 0, 0, 1);
  fx.addZone("00:00:00", "23:59:59", 0, 0, 3);
  fx.addLog("2024-03-01", "12:00:00", "a", "10.0.0.1", 1000, 1'000'000, 0);
  fx.addLog("2024-03-01", "12:00:01", "a", "10.0.0.1", 1000, 1'000'000, 0);
  // A null user between two records of the same name must not disturb that name's row, which
  // collects all three: 3000000 bytes.
  fx.addLog("2024-03-01", "12:00:02", QVariant(), "10.0.0.1", 1000, 1'000'000, 0);
  fx.addLog("2024-03-01", "12:00:03", "a", "10.0.0.1", 1000, 1'000'000, 0);
  fx.addLog("2024-03-01", "12:00:04", "a ", "10.0.0.1", 1000, 1'000'000, 0);
  // An address that finds nothing, twice in a row: the repeat has to fail again and be counted
  // again. The third record of this user changes just the address and must be charged.
  fx.addLog("2024-03-01", "12:00:05", "", "11.0.0.1", 1000, 1'000'000, 0);
  fx.addLog("2024-03-01", "12:00:06", "", "11.0.0.1", 1000, 1'000'000, 0);
  fx.addLog("2024-03-01", "12:00:07", "", "10.0.0.1", 1000, 1'000'000, 0);
  ScanResult r = scan(fx, p);
  QCOMPARE(names(fx.output()), QStringList({"a", "<null>", "a ", ""}));
  QCOMPARE(fx.output().at(0).value("CheapSent").toLongLong(), 3'000'000);
  QCOMPARE(fx.output().at(3).value("CheapSent").toLongLong(), 1'000'000);
  QCOMPARE(r.notFound, qint64(2));
  QCOMPARE(p.texts(), QStringList({kNotFound, kNotFound}));

  // Tables read again: the same address text finds its new range.
  // A tariff read again: the same address text finds its new range; the
  // charging finds nothing and shows nothing once no range is left.
  p.clear();
  Charging cheap(Tariff::read(fx.db), {});
  QVERIFY(cheap.FindIPZone(QStringLiteral("10.0.0.1")));
  QCOMPARE(int(cheap.context().ZoneClass), 1);
  fx.db.exec("DELETE FROM IPZone WHERE Type = 1");
  Charging expensive(Tariff::read(fx.db), {});
  QVERIFY(expensive.FindIPZone(QStringLiteral("10.0.0.1")));
  QCOMPARE(int(expensive.context().ZoneClass), 3);
  QCOMPARE(int(expensive.context().SendRate), 2);
  fx.db.exec("DELETE FROM IPZone");
  Charging none(Tariff::read(fx.db), {});
  QVERIFY(!none.FindIPZone(QStringLiteral("10.0.0.1")));
  // The same text once more, so that a remembered miss is not taken for a hit.
  QVERIFY(!none.FindIPZone(QStringLiteral("10.0.0.1")));
  QVERIFY(p.entries().isEmpty());
}

void TstFeeComputation::unreadableRecords() {
  BillingFixture fx;
  ScriptedPrompter p;
  simpleTables(fx);
  // Makes SQLite skip CHECK constraints on this connection, so that values which such a constraint
  // would reject can still be stored for the scan to meet.
  fx.db.exec("PRAGMA ignore_check_constraints = ON");
  fx.addLog(QString(), "12:00:00", "null-date", "1.1.1.1", 1000);
  fx.addLog("2024-03-01", QString(), "null-time", "1.1.1.1", 1000);
  fx.addLog("yesterday", "12:00:00", "bad-date", "1.1.1.1", 1000);
  fx.addLog("2024-03-01", "12:00:00", "null-ms", "1.1.1.1", QVariant());
  fx.addLog("2024-03-01", "12:00:00", "negative-ms", "1.1.1.1", -5);
  fx.addLog("2024-03-01", "12:00:00", "text-ms", "1.1.1.1", "long");
  fx.addLog("2024-03-01", "12:00:00", "bad-bytes", "1.1.1.1", 1000, "12k", 0);
  fx.addLog("2024-03-01", "12:00:00", "null-bytes", "1.1.1.1", 1000, 0, QVariant());
  // A missing address makes the record unreadable; it does not count as an address outside the
  // ranges, so no box about the address appears.
  fx.addLog("2024-03-01", "12:00:00", "null-ip", QVariant(), 1000);
  // Outside the period the charging columns are not looked at.
  fx.addLog("2023-03-01", "12:00:00", "outside", "1.1.1.1", QVariant(), "x", "y");
  fx.addLog("2024/3/1", "12:00", "other-forms", "1.1.1.1", 1000);
  fx.addLog("2024-03-01", "12:00:00", "ok", "1.1.1.1", 1000);
  // A connection time with a fraction is a number, made whole halves to
  // even; below 0 it is not.
  fx.addLog("2024-03-01", "12:00:00", "ms-fraction", "1.1.1.1", 1500.5);
  fx.addLog("2024-03-01", "12:00:00", "ms-fraction-below-0", "1.1.1.1", -0.25);
  const ScanResult r = scan(fx, p);
  // Nine of the records above plus the connection time below 0. The record outside the period is
  // not among them, although its connection time and byte counts are unreadable.
  QCOMPARE(r.skipped, qint64(10));
  QCOMPARE(r.matched, qint64(3));
  const auto rows = fx.output();
  QCOMPARE(names(rows), QStringList({"other-forms", "ok", "ms-fraction"}));
  QCOMPARE(rows[2]["TotalConnect"].toLongLong(), 1500LL);
  // Unreadable records share one box with their number at the end, unlike unknown addresses, which
  // bring up a box apiece.
  QCOMPARE(p.texts(), QStringList{"有10条记录无法读取，未计费。"});
  QCOMPARE(p.entries().at(0).caption, QString("查询失败"));
}

void TstFeeComputation::manyMatches() {
  BillingFixture fx;
  ScriptedPrompter p;
  simpleTables(fx);
  {
    // Without one transaction around the loop SQLite would commit each of the 40000 inserts on its
    // own, which is very slow. The block ends before the scan starts.
    Transaction tx(fx.db);
    // More users than the first size of the name index.
    for (int i = 0; i < 40'000; ++i) {
      fx.addLog("2024-03-01", "12:00:00", QString("u%1").arg(i % 3000), "1.1.1.1", 1);
    }
    tx.commit();
  }
  qint64 lastRead = 0;
  ScanHooks hooks;
  hooks.progress = [&](qint64 read, qint64 total) {
    QVERIFY(read <= total);
    lastRead = read;
  };
  const ScanResult r = scan(fx, p, "2024-1-1", "0:00", "2024-12-31", "0:00", hooks);
  QCOMPARE(r.matched, qint64(40'000));
  QCOMPARE(r.outcome, ScanResult::Outcome::Matched);
  // The last progress call must report the whole log as read, not stop at the step before.
  QCOMPARE(lastRead, qint64(40'000));
  const auto rows = fx.output();
  QCOMPARE(rows.size(), 3000);
  QCOMPARE(rows[0]["Name"].toString(), QString("u0"));
  // 40000 records over 3000 names are 13 apiece with 1000 left over, so u0 to u999 have 14 records
  // of 1 ms and the others 13.
  QCOMPARE(rows[0]["TotalConnect"].toLongLong(), 14LL);
  QCOMPARE(rows[2999]["Name"].toString(), QString("u2999"));
  QCOMPARE(rows[2999]["TotalConnect"].toLongLong(), 13LL);
}

// Sets up a core application without a GUI, so the test needs no display; the prompter is
// scripted.
QTEST_GUILESS_MAIN(TstFeeComputation)
#include "tst_feecomputation.moc"
