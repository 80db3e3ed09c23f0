// The fee computation against a plain one that charges record by record, as
// the rules read: every range compared by CompIP in IPZone2 order, every
// piece searched through all of TimeZone2, the user's row found by reading
// output from the first. Many small random logs over a real qiv.db.
//
// Where the plain rules leave a value open it takes the computation's own
// answers: a bound or address with a part that is no 16-bit number holds or
// finds nothing, a missing class, fee or rate is 0, a zone that ends before it
// starts is no zone, a connection of more than 100 years is unreadable.
#include <QDate>
#include <QTest>
#include <cmath>
#include <random>

#include "billing/FeeComputation.h"
#include "billing/Period.h"
#include "tests/billing/BillingFixture.h"
#include "tests/support/ScriptedPrompter.h"

using namespace qiv;
using qiv::test::BillingFixture;
using qiv::test::ScriptedPrompter;

namespace {

// Fills a test database from a seeded generator, charges the log once with Reference and once with
// FeeComputation, and compares counters, messages and output rows in their order. In Reference,
// run() filters the records and findIPZone() leaves the class and rates in member fields. Then
// chargeRequest() cuts the connection at midnights, chargePart() and gap() cut it further at zone
// edges, and addUsage() books each piece on the user's row. These steps talk through the fields,
// so the range must be found and the record's values set before charging starts. A failure prints
// the seed and the fixture's full contents.
constexpr qint64 kDay = 86'400'000;
// In milliseconds, like the other durations here. It also limits the whole-day loop in
// chargeRequest() to 36,500 turns.
constexpr qint64 kMaxConnect = 36'500 * kDay;

// ---- The plain computation -------------------------------------------------

// A number as the system reads one: blanks around, a sign, digits.
std::optional<qint64> wholeNumber(QString t, qint64 lo, qint64 hi) {
  while (t.startsWith(u' ') || t.startsWith(u'\t')) t.remove(0, 1);
  while (t.endsWith(u' ') || t.endsWith(u'\t')) t.chop(1);
  // One sign is taken off before the digits, so "+-5" and "- 5" both fail at the digit test.
  const bool negative = t.startsWith(u'-');
  if (negative || t.startsWith(u'+')) t.remove(0, 1);
  if (t.isEmpty()) return std::nullopt;
  __int128 v = 0;
  for (QChar c : t) {
    if (c < u'0' || c > u'9') return std::nullopt;
    v = v * 10 + (c.unicode() - '0');
    // Checked after each digit, so v is at most 2^64 before the next multiplication and a text of
    // any length cannot overflow the 128 bits.
    if (v > (__int128(1) << 64)) return std::nullopt;
  }
  // The sign goes on before the range test, so -32768 passes as a 16-bit part while 32768 does
  // not.
  if (negative) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return qint64(v);
}

// Part i (0 to 3) of a dotted text as CompIP takes it: each part runs from
// the character after the last dot found to the next dot; after a text's last
// part the search starts again at its beginning.
std::optional<qint16> ipPart(const QString& s, int i) {
  // Example: "10.0" gives "10" up to the dot, then "0" with no dot left, so pos returns to 0 and
  // parts 2 and 3 are "10" and "0" again. The text reads as 10.0.10.0. In "10.0.0.7.1" the fifth
  // part is not reached.
  qsizetype pos = 0;  // 1-based position of the dot found last, 0 for none
  for (int k = 0;; ++k) {
    const qsizetype dot = s.indexOf(u'.', pos);  // searched from pos + 1 (1-based)
    const QString part = dot < 0 ? s.mid(pos) : s.mid(pos, dot - pos);
    if (k == i) {
      const auto v = wholeNumber(part, -32768, 32767);
      if (!v) return std::nullopt;
      return qint16(*v);
    }
    pos = dot < 0 ? 0 : dot + 1;
  }
}

bool readableAddress(const QString& s) {
  for (int i = 0; i < 4; ++i) {
    if (!ipPart(s, i)) return false;
  }
  return true;
}

// 0 equal, 1 SrcIP greater, 2 SrcIP smaller; -1 when a text cannot be read.
int compIP(const QString& src, const QString& des) {
  // With -1, neither bound test in findIPZone() can succeed, so a range with an unreadable bound
  // holds no address.
  if (!readableAddress(src) || !readableAddress(des)) return -1;
  for (int i = 0; i < 4; ++i) {
    const qint16 a = *ipPart(src, i);
    const qint16 b = *ipPart(des, i);
    if (a > b) return 1;
    if (a < b) return 2;
  }
  return 0;
}

std::optional<qint64> timeMs(const QVariant& v) {
  if (v.isNull()) return std::nullopt;
  const QTime t = QTime::fromString(v.toString(), QStringLiteral("HH:mm:ss"));
  if (!t.isValid()) return std::nullopt;
  return qint64(t.msecsSinceStartOfDay());
}

std::optional<double> dateValue(const QVariant& v) {
  if (v.isNull()) return std::nullopt;
  const QDate d = QDate::fromString(v.toString(), QStringLiteral("yyyy-MM-dd"));
  if (!d.isValid()) return std::nullopt;
  // Days since 30 December 1899; 2024-03-10 is 45361.
  return double(QDate(1899, 12, 30).daysTo(d));
}

// A day counts 24 here, while run() passes the time as a fraction of a day, so 2024-03-10 12:00:00
// is 45361 * 24 + 0.5 = 1088664.5. The time part stays below 1, so keys still sort by date and
// then by time.
double key(double date, double time) { return date * 24 + time; }

// A byte count (a whole number or "-") or a connection time (any number).
std::optional<qint64> logNumber(const QVariant& v, bool isBytes) {
  if (v.isNull()) return std::nullopt;
  if (v.typeId() == QMetaType::Double) {
    const double d = v.toDouble();
    // A byte count of 10.0 is 10, but 1.5 is refused. As a connection time 1.5 becomes 2, and so
    // would 2.5 become 2, since nearbyint() rounds halves to even in the default mode.
    if (isBytes && d != std::trunc(d)) return std::nullopt;
    if (d < 0) return std::nullopt;
    return qint64(std::nearbyint(d));
  }
  // Negative integers pass through here; run() refuses them for the connection time.
  if (v.typeId() == QMetaType::LongLong) return v.toLongLong();
  const QString t = v.toString();
  if (t == u"-") {
    if (isBytes) return 0;
    return std::nullopt;
  }
  const auto whole =
      wholeNumber(t, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
  // For bytes this result is final, so "12k" is unreadable. A connection time gets a second try as
  // a floating-point number, which makes "7e3" 7000.
  if (whole || isBytes) return whole;
  bool ok = false;
  const double d = t.trimmed().toDouble(&ok);
  if (!ok || d < 0 || !std::isfinite(d)) return std::nullopt;
  return qint64(std::nearbyint(d));
}

struct OutRow {
  QVariant name;
  QVariant group;
  // Connect columns are in milliseconds. The order must match the columns array in randomLogs(),
  // which compares by index.
  qint64 c[12] = {};  // Free, Cheap, Expensive (sent, recvd, connect), Totals
  double fee = 0;
};

struct Reference {
  // The three lists keep the order in which the query returns the rows, and the result depends on
  // it: the first matching range and group win, but the last matching zone.
  QList<QVariantList> ranges;  // StartupAddr, EndAddr, Type, SendFee, RecvdFee, TimeFee
  QList<QVariantList> zones;   // StartupTime, EndTime, TimeFee, Rate, Type
  QList<QVariantList> groups;  // name, group
  QList<OutRow> out;
  QStringList messages;
  qint64 matched = 0, skipped = 0, notFound = 0;

  // The charging context.
  qint16 ZoneClass = 0;
  // The first three rates and ZoneClass come from findIPZone() and hold for the whole record;
  // ZoneTimeFee and ZoneRate are set again for each piece, just before addUsage() reads them.
  qint32 SendRate = 0, RecvdRate = 0, AddrTimeRate = 0, ZoneTimeFee = 0, ZoneRate = 0;
  qint64 ConnectMs = 0, LogTimeMs = 0;
  QVariant user;
  qint64 sent = 0, recvd = 0;
  // True until the record's first piece is booked. The bytes go with that piece alone, or a
  // connection cut into several pieces would pay for them several times.
  bool firstPiece = true;

  static QList<QVariantList> rows(Database& db, const QString& sql) {
    QList<QVariantList> r;
    Statement st = db.prepare(sql);
    while (st.step()) {
      QVariantList row;
      for (int c = 0; c < st.columnCount(); ++c) row.append(st.value(c));
      r.append(row);
    }
    return r;
  }

  static qint32 int32(const QVariant& v) { return v.isNull() ? 0 : qint32(v.toLongLong()); }

  // Messages are gathered in the order the computation must give them: one for each address not
  // found as it occurs, then the skipped count, then the note that nothing matched.
  void run(Database& db, double startKey, double endKey) {
    ranges = rows(db, "SELECT StartupAddr, EndAddr, Type, SendFee, RecvdFee, TimeFee FROM IPZone2");
    zones = rows(db, "SELECT StartupTime, EndTime, TimeFee, Rate, Type FROM TimeZone2");
    groups = rows(db, "SELECT name, \"group\" FROM groups");
    const auto log = rows(db,
                          "SELECT logdate, logtime, clientusername, DestHostIP, Processingtime, "
                          "bytessent, bytesrecvd FROM proxy");
    // An empty log ends here, so the message for no matching records is not added as well.
    if (log.isEmpty()) {
      messages << "记录文件为空";
      return;
    }
    for (const QVariantList& r : log) {
      const auto d = dateValue(r[0]);
      const auto t = timeMs(r[1]);
      // Without a readable date and time the record cannot be placed in or out of the period, so
      // it counts as skipped either way.
      if (!d || !t) {
        ++skipped;
        continue;
      }
      const double k = key(*d, *t / 1000 / 86400.0);
      // Both bounds are excluded: a record logged at the very second of the start or end is left
      // out. The test comes before the other fields are read, so a bad number outside the period
      // is not counted as skipped.
      if (!(startKey < k && k < endKey)) continue;
      const auto ms = logNumber(r[4], false);
      const auto s = logNumber(r[5], true);
      const auto rv = logNumber(r[6], true);
      // A null address is skipped here, while a text that is no address goes on and ends as
      // matched but not found.
      if (!ms || *ms < 0 || *ms > kMaxConnect || !s || !rv || r[3].isNull()) {
        ++skipped;
        continue;
      }
      // Counted before the range lookup, so a log whose addresses are all unknown does not also
      // report that no record matched.
      ++matched;
      if (!findIPZone(r[3].toString())) {
        ++notFound;
        messages << "此记录的IP地址不在数据库中。";
        continue;
      }
      ConnectMs = *ms;
      LogTimeMs = *t;
      user = r[2];
      sent = *s;
      recvd = *rv;
      firstPiece = true;
      chargeRequest();
    }
    if (skipped > 0) messages << QStringLiteral("有%1条记录无法读取，未计费。").arg(skipped);
    if (matched == 0) messages << "没有合乎条件的记录";
  }

  bool findIPZone(const QString& address) {
    // Only four dotted parts make an address.
    if (address.count(u'.') != 3 || !readableAddress(address)) return false;
    for (const QVariantList& r : ranges) {
      if (r[0].isNull() || r[1].isNull()) continue;
      const int r1 = compIP(address, r[0].toString());
      const int r2 = compIP(address, r[1].toString());
      // Both bounds belong to the range: the address must be equal to or above the start and equal
      // to or below the end. A reversed range therefore holds nothing.
      if ((r1 == 0 || r1 == 1) && (r2 == 0 || r2 == 2)) {
        ZoneClass = qint16(int32(r[2]));
        SendRate = int32(r[3]);
        RecvdRate = int32(r[4]);
        AddrTimeRate = int32(r[5]);
        return true;
      }
    }
    return false;
  }

  // The logged time is the end of the connection, and the pieces reach back from it. For 26 hours
  // ending at 01:00, one full day is charged first. The remaining 2 hours exceed the 1 hour since
  // midnight, so 23:00 to 24:00 and then 00:00 to 01:00 follow.
  void chargeRequest() {
    const qint64 tod = LogTimeMs;
    qint64 ms = ConnectMs;
    // Exactly one day is not taken as a full day: logged at 10:00 it is cut at midnight into 14
    // and 10 hours. That order matters, because the first piece carries the bytes.
    if (ms > kDay) {
      for (qint64 i = 0; i < ms / kDay; ++i) chargePart(kDay, kDay);
      ms %= kDay;
    }
    if (ms > tod) {
      chargePart(ms - tod, kDay);
      chargePart(tod, tod);
    } else {
      chargePart(ms, tod);
    }
  }

  bool ofClass(const QVariantList& z) const {
    const auto a = timeMs(z[0]);
    const auto b = timeMs(z[1]);
    // The type is cut to 16 bits just as ZoneClass is. A zone with a null type fits no class,
    // whereas a range with a null type has class 0.
    return !z[4].isNull() && qint16(z[4].toLongLong()) == ZoneClass && a && b && *a <= *b;
  }

  bool contains(const QVariantList& z, qint64 t) const {
    // Both ends count, so two zones meeting at 08:00 both hold 08:00; chargePart() settles which
    // one applies.
    return ofClass(z) && *timeMs(z[0]) <= t && t <= *timeMs(z[1]);
  }

  // The first start of a zone of the class after t and before end, or end.
  qint64 nextStart(qint64 t, qint64 end) const {
    qint64 next = end;
    for (const QVariantList& z : zones) {
      // A start equal to t is passed over, so the time found lies after t and gap() moves forward.
      if (ofClass(z) && *timeMs(z[0]) > t && *timeMs(z[0]) < next) next = *timeMs(z[0]);
    }
    return next;
  }

  // Charges time outside the zones up to the next zone, with zone fees of 0; the address fee and
  // the class's columns still get it. With a zone from 08:00 to 12:00, a piece from 06:00 to 09:00
  // gives 2 hours here, and chargePart() takes the last hour.
  void gap(qint64 start, qint64 end) {
    const qint64 next = nextStart(start, end);
    ZoneTimeFee = 0;
    ZoneRate = 0;
    addUsage(next - start);
    if (next < end) chargePart(end - next, end);
  }

  // A piece is given by its length and its end within one day, where end may be 24:00. It books
  // the part in the first zone and calls itself for the rest, which is shorter each time.
  void chargePart(qint64 length, qint64 end) {
    const qint64 start = end - length;
    // The last zone holding the start; when it ends right there and the
    // piece runs on, the last zone holding the start that ends after it.
    // The day's last second stays with a zone that ends at 23:59:59.
    int zone = -1;
    for (int i = 0; i < zones.size(); ++i) {
      if (contains(zones[i], start)) zone = i;
    }
    // With zones 06:00 to 08:00 and 08:00 to 12:00, a piece starting at 08:00 must use the second
    // even if the first is the later row; otherwise no time would be booked to a zone. If no zone
    // runs on, the piece starts with a gap.
    if (zone >= 0 && *timeMs(zones[zone][1]) == start && end > start && start != kDay - 1000) {
      zone = -1;
      for (int i = 0; i < zones.size(); ++i) {
        if (contains(zones[i], start) && *timeMs(zones[i][1]) > start) zone = i;
      }
    }
    if (zone < 0) return gap(start, end);
    const QVariantList& z = zones[zone];
    ZoneTimeFee = int32(z[2]);
    ZoneRate = int32(z[3]);
    const qint64 zoneEnd = *timeMs(z[1]);
    // The second condition serves a piece from 23:59:59 to 24:00. Its zone ends at its start, yet
    // the whole second is booked there. A zone of 00:00:00 to 23:59:59 thus covers a full day in
    // two pieces.
    if (end <= zoneEnd || zoneEnd <= start) return addUsage(length);
    addUsage(zoneEnd - start);
    chargePart(end - zoneEnd, end);
  }

  static double product(qint32 rate, qint64 bytes) {
    // The product is exact and is rounded once, on conversion. A rate of 2,147,483,647 times
    // 5,000,000,000 bytes would no longer fit in 64 bits.
    return double(static_cast<__int128>(rate) * static_cast<__int128>(bytes));
  }

  void addUsage(qint64 ms) {
    const qint64 s = firstPiece ? sent : 0;
    const qint64 r = firstPiece ? recvd : 0;
    firstPiece = false;
    // Byte rates are per million bytes and time rates per hour. One hour with AddrTimeRate 2,
    // ZoneTimeFee 3 and ZoneRate 2 costs (7200 + 21600) / 3600 = 8.
    const double fee = product(RecvdRate, r) / 1000000 + product(SendRate, s) / 1000000 +
                       (ms / 1000.0 * AddrTimeRate + ms / 1000.0 * ZoneTimeFee * ZoneRate) / 3600;
    int row = -1;
    for (int i = 0; i < out.size() && row < 0; ++i) {
      // Names must agree exactly, so "alice " and "Alice" have rows of their own. A null user
      // equals no row, so each piece of such a record appends a new one.
      if (!user.isNull() && !out[i].name.isNull() && out[i].name.toString() == user.toString())
        row = i;
    }
    if (row < 0) {
      OutRow o;
      o.name = user;
      if (!user.isNull()) {
        // Spaces are dropped for the group lookup alone; the row keeps the name as logged. The
        // group table's names are not trimmed, so an entry " alice" fits nobody.
        QString trimmed = user.toString();
        while (trimmed.startsWith(u' ')) trimmed.remove(0, 1);
        while (trimmed.endsWith(u' ')) trimmed.chop(1);
        for (const QVariantList& g : groups) {
          if (!g[0].isNull() && g[0].toString() == trimmed) {
            o.group = g[1];
            break;
          }
        }
      }
      out.append(o);
      row = int(out.size() - 1);
    }
    OutRow& o = out[row];
    o.fee += fee;
    // Columns: Free 0-2, Cheap 3-5, Expensive 6-8, Totals 9-11.
    const int base = ZoneClass == 2 ? 0 : ZoneClass == 1 ? 3 : ZoneClass == 3 ? 6 : -1;
    // The fee is already added at this point. A class other than 1, 2 or 3 therefore raises the
    // fee but leaves the columns, totals included, as they were.
    if (base < 0) return;
    o.c[base] += s;
    o.c[base + 1] += r;
    o.c[base + 2] += ms;
    o.c[9] += s;
    o.c[10] += r;
    o.c[11] += ms;
  }
};

// ---- Random fixtures ------------------------------------------------------

struct Fixture {
  std::mt19937 rng;
  QString description;

  explicit Fixture(unsigned seed) : rng(seed) {}

  // n must be at least 1. The same seed repeats a fixture with the same standard library; another
  // library's distribution may draw other numbers from it.
  int below(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); }
  bool chance(int percent) { return below(100) < percent; }
  template <typename T>
  T pick(const QList<T>& from) {
    return from[below(int(from.size()))];
  }
  QString clock(qint64 secs) {
    return QTime(0, 0).addSecs(int(secs)).toString(QStringLiteral("HH:mm:ss"));
  }

  // Mostly 0 to 5, with the largest 32-bit value to strain the products, a negative rate, and
  // null, which counts as 0.
  QVariant fee() {
    if (chance(5)) return 2'147'483'647;
    if (chance(5)) return -3;
    if (chance(3)) return QVariant();
    return below(6);
  }

  void insert(Database& db, const QString& sql, const QVariantList& values) {
    Statement st = db.prepare(sql);
    for (int i = 0; i < values.size(); ++i) st.bind(i + 1, values[i]);
    st.run();
    QStringList shown;
    for (const QVariant& v : values) {
      shown << (v.isNull() ? QStringLiteral("NULL") : "'" + v.toString() + "'");
    }
    // The third word of the SQL is the table name, so statements passed here must begin "INSERT
    // INTO table ".
    description += sql.section(' ', 2, 2) + ": " + shown.join(", ") + "\n";
  }

  // Draws a new set of tables and writes the start date, start time, end date and end time into
  // period, in that order.
  void fill(Database& db, QString period[4]) {
    db.exec("DELETE FROM IPZone; DELETE FROM timezone; DELETE FROM groups; DELETE FROM proxy");
    description.clear();
    // Bounds: plain ones, and odd ones (fewer or more than four parts,
    // blanks, parts beyond 255 or 16 bits, parts that are no number).
    const QList<QString> bounds{"10.0.0.0",    "10.0.0.5",      "10.0.0.9",       "10.0.0.10",
                                "10.0.0.255",  "10.0.1.0",      "10.0.10.0",      "0.0.0.0",
                                "10.10.10.10", "9.255.255.255", "255.255.255.255"};
    const QList<QString> oddBounds{"10.0",       "10",          "10.0.0",    " 10.0.0.3",
                                   "10.0.0.300", "10.x.0.1",    "",          "10.0.0.7.1",
                                   "-1.0.0.0",   "70000.0.0.0", "10.0.0.1 ", "10.0.0.1.300"};
    auto bound = [&] { return chance(75) ? pick(bounds) : pick(oddBounds); };
    const int nRanges = below(5) + (chance(95) ? 1 : 0);
    for (int i = 0; i < nRanges; ++i) {
      QVariant lo = bound();
      QVariant hi = chance(20) ? lo : QVariant(bound());
      if (lo.toString() > hi.toString() && chance(70)) std::swap(lo, hi);
      // A range over everything hides the rows after it, since the first match wins.
      if (chance(25)) {
        lo = "0.0.0.0";
        hi = "255.255.255.255";
      }
      if (chance(3)) lo = QVariant();
      if (chance(3)) hi = QVariant();
      QVariant type = chance(85) ? QVariant(below(3) + 1) : pick(QList<QVariant>{0, 4, QVariant()});
      insert(db,
             "INSERT INTO IPZone (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type) VALUES "
             "(?1, ?2, ?3, ?4, ?5, ?6)",
             {lo, hi, fee(), fee(), fee(), type});
    }

    // Times one second apart around 08:00 and 12:00 make zones that overlap, share an edge or
    // leave a gap of one second.
    const QList<qint64> edges{0,         6 * 3600,      7 * 3600 + 3599, 8 * 3600,  8 * 3600 + 1,
                              12 * 3600, 12 * 3600 + 1, 18 * 3600,       22 * 3600, 86399};
    for (int type = 0; type <= 3; ++type) {
      // Zones of type 0 apply to ranges whose type is 0 or null.
      const int n = type == 0 ? (chance(10) ? 1 : 0) : below(5);
      for (int i = 0; i < n; ++i) {
        qint64 a = chance(75) ? pick(edges) : qint64(below(86400));
        qint64 b = chance(75) ? pick(edges) : qint64(below(86400));
        if (a > b && chance(90)) std::swap(a, b);
        QVariant t = chance(3) ? QVariant() : QVariant(type);
        insert(db,
               "INSERT INTO timezone (StartupTime, EndTime, TimeFee, Rate, Type) VALUES (?1, ?2, "
               "?3, ?4, ?5)",
               {clock(a), clock(b), below(6), chance(5) ? QVariant() : QVariant(below(4)), t});
      }
    }

    const QList<QVariant> users{"alice",  "Alice", "alice ", " alice",   "bob", "bob  ",
                                "o'neil", "carol", "",       QVariant(), "李四"};
    const int nGroups = below(5);
    for (int i = 0; i < nGroups; ++i) {
      QVariant name = chance(10) ? QVariant(" alice") : pick(users);
      QVariant group = chance(10) ? QVariant() : QVariant(QString("g%1").arg(below(3)));
      insert(db, "INSERT INTO groups (\"group\", name) VALUES (?1, ?2)", {group, name});
    }

    // The period: two days or so, with its bounds at odd times.
    const QDate first(2024, 3, 10);
    const QList<qint64> times{0, 8 * 3600, 8 * 3600 + 1, 18 * 3600, 86399, 12 * 3600 + 30};
    const QDate startDate = first.addDays(below(2));
    // The end may fall on the start date with an earlier time; then no record can match.
    const QDate endDate = startDate.addDays(below(3));
    const qint64 startTime = pick(times);
    const qint64 endTime = pick(times);
    period[0] = startDate.toString(QStringLiteral("yyyy-MM-dd"));
    period[1] = clock(startTime);
    period[2] = endDate.toString(QStringLiteral("yyyy-MM-dd"));
    period[3] = clock(endTime);
    description +=
        "period: " + period[0] + " " + period[1] + " - " + period[2] + " " + period[3] + "\n";

    const QList<QString> addresses{"10.0.0.0",        "10.0.0.1",    "10.0.0.5",   "10.0.0.9",
                                   "10.0.0.10",       "10.0.0.11",   "10.0.0.255", "10.0.1.0",
                                   "10.0.10.0",       "10.10.10.10", "10.0.10.10", "9.255.255.255",
                                   "255.255.255.255", "0.0.0.0",     "10.0.0.7"};
    const QList<QString> oddAddresses{"10.0.0",     " 10.0.0.3", "10.0.0.3 ", "abc",       "",
                                      "10.0.0.1.5", "1.2.3.400", "10.0.0.-1", "10.0.0.300"};
    const int nLog = chance(3) ? 0 : below(30) + 1;
    for (int i = 0; i < nLog; ++i) {
      // Runs from one day before the period to one day after it, so both sides of the date bounds
      // are tried.
      const QDate d = startDate.addDays(below(int(startDate.daysTo(endDate)) + 3) - 1);
      qint64 t = 0;
      switch (below(4)) {
        case 0:
          t = pick(QList<qint64>{startTime, startTime + 1, startTime - 1, endTime, endTime - 1,
                                 endTime + 1});
          // A start time of 0 minus one second would be negative, and 86399 plus one would be the
          // next day.
          t = std::clamp<qint64>(t, 0, 86399);
          break;
        case 1:
          t = pick(times);
          break;
        default:
          t = below(86400);
      }
      QVariant date = chance(2) ? QVariant() : QVariant(d.toString(QStringLiteral("yyyy-MM-dd")));
      QVariant time = chance(2) ? QVariant() : QVariant(clock(t));
      QVariant ms;
      switch (below(16)) {
        case 0:
          ms = 0;
          break;
        case 1:
          // Equal to the time since midnight, so the connection stays one piece starting at 00:00.
          ms = t * 1000;  // from midnight exactly
          break;
        case 2:
          ms = t * 1000 + below(4) * 3'600'000 + 1000;  // crosses midnight
          break;
        case 3:
          ms = qint64(below(3) + 1) * kDay + below(4) * 3'600'000;
          break;
        case 4:
          ms = pick(QList<QVariant>{QVariant(), "-", "abc", -5, " 1500 ", 2000.0, 1.5, "7e3", 2.5,
                                    -0.25, 1234.5678});
          break;
        case 5:
          ms = kDay;
          break;
        default:
          ms = qint64(below(4 * 3600)) * 1000 + below(1000);
      }
      auto bytes = [&]() -> QVariant {
        switch (below(20)) {
          case 0:
          case 1:
            return "-";
          case 2:
            // Too large for 32 bits, so a narrow byte counter would show.
            return 3'000'000'000LL;
          case 3:
            return pick(QList<QVariant>{"123", " 45 ", QVariant(), "x", 10.0, "", "12k"});
          default:
            return below(2'000'000);
        }
      };
      QVariant ip = chance(85) ? pick(addresses) : pick(oddAddresses);
      if (chance(2)) ip = QVariant();
      insert(db,
             "INSERT INTO proxy (logdate, logtime, clientusername, DestHostIP, Processingtime, "
             "bytessent, bytesrecvd) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
             {date, time, pick(users), ip, ms, bytes(), bytes()});
    }
  }
};

bool sameFee(double a, double b) {
  // Relative for amounts above 1 and absolute below, as floating-point sums may differ in their
  // last digits.
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

}  // namespace

class TstFeeReference : public QObject {
  Q_OBJECT

 private slots:
  void randomLogs();
};

void TstFeeReference::randomLogs() {
  // One database serves all seeds, which is why fill() deletes the old rows first.
  BillingFixture fx;
  const char* const columns[] = {"FreeSent",      "FreeRecvd",      "FreeConnect",
                                 "CheapSent",     "CheapRecvd",     "CheapConnect",
                                 "ExpensiveSent", "ExpensiveRecvd", "ExpensiveConnect",
                                 "TotalSent",     "TotalRecvd",     "TotalConnect"};
  for (unsigned seed = 1; seed <= 400; ++seed) {
    Fixture f(seed);
    QString period[4];
    {
      Transaction tx(fx.db);
      f.fill(fx.db, period);
      tx.commit();
    }
    PeriodTexts t;
    // The fields as an operator may type them.
    const QStringList dateForms{"yyyy-MM-dd", "yyyy/M/d", "yyyy.M.d", "yyyy年M月d日"};
    for (int i = 0; i < 4; i += 2) {
      const QDate d = QDate::fromString(period[i], QStringLiteral("yyyy-MM-dd"));
      // The form changes with the seed, and start and end differ: seed 1 types the start as
      // yyyy/M/d and the end as yyyy年M月d日.
      t[i] = " " + d.toString(dateForms[int(seed + unsigned(i)) % 4]);
      const QTime tm = QTime::fromString(period[i + 1], QStringLiteral("HH:mm:ss"));
      // Seconds are left out when they are 0, so the typed text still means the same time.
      t[i + 1] = tm.toString(tm.second() == 0 ? QStringLiteral("H:mm") : QStringLiteral("H:mm:ss"));
    }
    const PeriodKeys keys = periodKeys(t);

    Reference ref;
    const auto sd = dateValue(period[0]);
    const auto st = timeMs(period[1]);
    const auto ed = dateValue(period[2]);
    const auto et = timeMs(period[3]);
    // The reference builds its keys from the plain period texts, not from periodKeys(), so a
    // misread operator form shows up as a difference. fill() writes valid dates and times, so the
    // optionals hold values.
    ref.run(fx.db, key(*sd, *st / 1000 / 86400.0), key(*ed, *et / 1000 / 86400.0));

    ScriptedPrompter p;
    emptyOutput(fx.db);
    FeeComputation fc(fx.db, keys, p);
    const ScanResult r = fc.ScanLog();
    const auto rows = fx.output();

    const QString where = QString("seed %1\n%2").arg(seed).arg(f.description);
    // A failed check leaves the function, so the first differing seed ends the run. Counters and
    // messages come before rows to show the earliest step that differs.
    QVERIFY2(r.matched == ref.matched, qPrintable(where));
    QVERIFY2(r.skipped == ref.skipped, qPrintable(where));
    QVERIFY2(r.notFound == ref.notFound, qPrintable(where));
    QVERIFY2(p.texts() == ref.messages,
             qPrintable(where + p.texts().join('|') + "\n" + ref.messages.join('|')));
    // Must precede the loop, which uses the index of rows on ref.out as well.
    QVERIFY2(
        rows.size() == ref.out.size(),
        qPrintable(where + QString("rows %1, expected %2").arg(rows.size()).arg(ref.out.size())));
    for (int i = 0; i < rows.size(); ++i) {
      const auto& got = rows[i];
      const OutRow& want = ref.out[i];
      const QString at = where + QString("row %1 (%2)").arg(i).arg(want.name.toString());
      // A null and an empty name give the same text, so nullness is compared separately.
      QVERIFY2(got["Name"].isNull() == want.name.isNull() &&
                   got["Name"].toString() == want.name.toString(),
               qPrintable(at));
      QVERIFY2(got["GroupName"].isNull() == want.group.isNull() &&
                   got["GroupName"].toString() == want.group.toString(),
               qPrintable(at + " group " + got["GroupName"].toString()));
      for (int c = 0; c < 12; ++c) {
        QVERIFY2(got[columns[c]].toLongLong() == want.c[c],
                 qPrintable(at + QString(" %1: %2, expected %3")
                                     .arg(columns[c])
                                     .arg(got[columns[c]].toLongLong())
                                     .arg(want.c[c])));
      }
      QVERIFY2(sameFee(got["TotalFee"].toDouble(), want.fee),
               qPrintable(at + QString(" TotalFee %1, expected %2")
                                   .arg(got["TotalFee"].toDouble(), 0, 'g', 17)
                                   .arg(want.fee, 0, 'g', 17)));
    }
  }
}

// Runs without a GUI application. The moc file is included after the class because a Q_OBJECT
// class defined in a source file needs its generated code there.
QTEST_GUILESS_MAIN(TstFeeReference)
#include "tst_feereference.moc"
