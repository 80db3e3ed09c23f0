// The parts of the billing run on their own: reading a record's values and
// the address range index.
#include <QTest>
#include <cmath>
#include <random>

#include "billing/LogValues.h"
#include "billing/RangeIndex.h"

using namespace qiv;

namespace {

RawValue textValue(const char* t) {
  RawValue v;
  v.type = RawValue::Type::Text;
  v.text = t;
  v.size = int(std::strlen(t));
  return v;
}
RawValue intValue(qint64 i) {
  RawValue v;
  v.type = RawValue::Type::Integer;
  v.integer = i;
  return v;
}
RawValue realValue(double d) {
  RawValue v;
  v.type = RawValue::Type::Real;
  v.real = d;
  return v;
}

// The first range in order that holds the key, looked at one by one.
template <typename Key>
int firstHolding(const std::vector<typename RangeIndex<Key>::Bounds>& ranges, Key key) {
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].lo <= key && key <= ranges[i].hi) return int(i);
  }
  return -1;
}

}  // namespace

class TstBillingParts : public QObject {
  Q_OBJECT

 private slots:
  void recordValues();
  void rangeIndexAgainstPlainSearch();
};

void TstBillingParts::recordValues() {
  // value, as a byte count, as a connection time (-1: unreadable)
  const struct {
    RawValue v;
    qint64 bytes;
    qint64 ms;
  } cases[] = {
      {intValue(1500), 1500, 1500},
      // A request moves no fewer than no bytes.
      {intValue(-5), -1, -1},
      {textValue("-7"), -1, -1},
      {textValue("-"), 0, -1},
      {textValue(" 20 "), 20, 20},
      {textValue("12k"), -1, -1},
      {textValue("1500.5"), -1, 1500},
      {textValue("2.5"), -1, 2},
      {realValue(3.0), 3, 3},
      {realValue(3.5), -1, 4},
      {realValue(-0.25), -1, -1},
      {realValue(NAN), -1, -1},
      {intValue(kMaxConnectMs), kMaxConnectMs, kMaxConnectMs},
      {intValue(kMaxConnectMs + 1), kMaxConnectMs + 1, -1},
      {RawValue{}, -1, -1},
  };
  int row = 0;
  for (const auto& c : cases) {
    const QByteArray where = QByteArray::number(row++);
    QCOMPARE(byteCount(c.v).value_or(-1), c.bytes);
    QVERIFY2(connectMs(c.v).value_or(-1) == c.ms, where);
  }

  double value = 0;
  qint64 tod = 0;
  QVERIFY(logDate("2024-03-01", 10, &value));
  QCOMPARE(value, 45352.0);
  QVERIFY(logDate("2024/3/1", 8, &value));
  QCOMPARE(value, 45352.0);
  QVERIFY(!logDate("2024-02-30", 10, &value));
  QVERIFY(!logDate(nullptr, 0, &value));
  QVERIFY(logTime("12:00:30", 8, &value, &tod));
  QCOMPARE(tod, qint64(43'230'000));
  QVERIFY(logTime("9:05", 4, &value, &tod));
  QCOMPARE(tod, qint64(32'700'000));
  QVERIFY(!logTime("24:00:00", 8, &value, &tod));

  // The date reader keeps the day before, and forgets nothing it should not.
  DateReader dates;
  QVERIFY(dates.read(textValue("2024-03-01"), &value));
  QVERIFY(dates.read(textValue("2024-03-01"), &value));
  QCOMPARE(value, 45352.0);
  QVERIFY(!dates.read(textValue("2024-13-01"), &value));
  QVERIFY(!dates.read(RawValue{}, &value));
  QVERIFY(dates.read(textValue("2024-03-02"), &value));
  QCOMPARE(value, 45353.0);
}

void TstBillingParts::rangeIndexAgainstPlainSearch() {
  using Index = RangeIndex<quint64>;
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    // Few distinct bounds, so that ranges overlap, touch and repeat; some
    // reach the ends of the line, some hold nothing (first above last).
    const quint64 span = round % 2 ? 40 : ~quint64(0);
    std::vector<Index::Bounds> ranges;
    const int n = int(rng() % 12);
    for (int i = 0; i < n; ++i) {
      quint64 a = span == ~quint64(0) ? (rng() % 3 == 0 ? ~quint64(0) - rng() % 3 : rng() % 40)
                                      : rng() % span;
      quint64 b = rng() % 5 == 0 ? ~quint64(0) : a + rng() % 10;
      if (rng() % 8 == 0) std::swap(a, b);
      ranges.push_back({a, b});
    }
    Index index;
    index.build(ranges);
    std::vector<quint64> probes{0, 1, ~quint64(0), ~quint64(0) - 1};
    for (const auto& r : ranges) {
      for (quint64 d : {quint64(0), quint64(1)}) {
        probes.push_back(r.lo - d);
        probes.push_back(r.lo + d);
        probes.push_back(r.hi - d);
        probes.push_back(r.hi + d);
      }
    }
    // Twice: the piece of the lookup before is kept and must not leak.
    Index::Last before;
    for (int pass = 0; pass < 2; ++pass) {
      for (quint64 p : probes) {
        QVERIFY2(index.find(p, before) == firstHolding(ranges, p),
                 qPrintable(QStringLiteral("round %1 probe %2").arg(round).arg(p)));
      }
    }
  }
}

QTEST_GUILESS_MAIN(TstBillingParts)
#include "tst_billingparts.moc"
