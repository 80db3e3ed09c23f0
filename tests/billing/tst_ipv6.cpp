// IPv6 destinations are charged: ranges of IPv6 addresses from the
// configuration, compared as 128-bit numbers, and the expensive catch-all's
// fees for an IPv6 address in no range. IPv4 stays as it was.
#include <QTest>

#include "billing/Charging.h"
#include "billing/FeeComputation.h"
#include "billing/FeeFunctions.h"
#include "billing/Period.h"
#include "config/Init.h"
#include "tests/billing/BillingFixture.h"
#include "tests/support/ScriptedPrompter.h"

using namespace qiv;
using qiv::test::BillingFixture;
using qiv::test::ScriptedPrompter;

namespace {

const QString kNotFound = QStringLiteral("此记录的IP地址不在数据库中。");

// The configuration of the tests: IPv6 ranges among IPv4 ones.
const char* const kConfig =
    "[cheap]\n"
    "timezone=*,2400,0,0\n"
    "ipzone=2001:db8::,2001:DB8::ffff,1,2,0\n"
    "ipzone=10.0.0.0,10.255.255.255,1,1,0\n"
    "[free]\n"
    "timezone=*,2400,0,0\n"
    "ip=2001:db8::5,7,7,7\n"
    "ip=2001:db8:1::1,0,0,3600\n"
    "ipzone=::ffff:0:0,::ffff:ffff:ffff,9,9,9\n"
    "[expensive]\n"
    "timezone=*,2400,0,0\n"
    "receive=3\n"
    "send=5\n";

}  // namespace

class TstIpv6 : public QObject {
  Q_OBJECT

 private slots:
  void addressKeys();
  void charged_data();
  void charged();
  void withoutCatchAll();
};

void TstIpv6::addressKeys() {
  using u128 = unsigned __int128;
  const struct {
    const char* text;
    bool ok;
    quint64 high, low;
  } cases[] = {
      {"::", true, 0, 0},
      {"::1", true, 0, 1},
      {"2001:db8::1", true, 0x20010db800000000ULL, 1},
      {" 2001:DB8:0:0:0:0:0:1 ", true, 0x20010db800000000ULL, 1},
      {"1::", true, 0x0001000000000000ULL, 0},
      {"1:2:3:4:5:6:7:8", true, 0x0001000200030004ULL, 0x0005000600070008ULL},
      {"::ffff:10.1.2.3", true, 0, 0x0000ffff0a010203ULL},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true, ~0ULL, ~0ULL},
      {"1:2:3:4:5:6:7:8:9", false, 0, 0},
      {"1::2::3", false, 0, 0},
      {"2001:db8:::1", false, 0, 0},
      {":1", false, 0, 0},
      {"1:", false, 0, 0},
      {"12345::", false, 0, 0},
      {"g::", false, 0, 0},
      {"::1.2.3", false, 0, 0},
      {"::1.2.3.256", false, 0, 0},
      {"10.0.0.1", false, 0, 0},
      {"", false, 0, 0},
      {"[::1]", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto key = ipv6Key(c.text, int(std::strlen(c.text)));
    QVERIFY2(key.has_value() == c.ok, c.text);
    if (c.ok) QVERIFY2(*key == (u128(c.high) << 64 | c.low), c.text);
  }
}

void TstIpv6::charged_data() {
  QTest::addColumn<QString>("address");
  // Class, and the fee of 1,000,000 bytes sent and 1,000,000 received in an
  // hour; 0: not found.
  QTest::addColumn<int>("type");
  QTest::addColumn<double>("fee");
  QTest::newRow("in a cheap range") << "2001:db8::10" << 1 << 3.0;
  QTest::newRow("range's last, other case") << "2001:0DB8:0000::FFFF" << 1 << 3.0;
  QTest::newRow("the range before wins") << "2001:db8::5" << 1 << 3.0;
  QTest::newRow("single address") << "2001:db8:1::1" << 2 << 3600.0;
  QTest::newRow("just after a range") << "2001:db8::1:0" << 3 << 8.0;
  QTest::newRow("in no range: catch-all") << "2a00:1450::200e" << 3 << 8.0;
  QTest::newRow("loopback") << "::1" << 3 << 8.0;
  // An IPv4 address written the IPv6 way is that IPv4 address.
  QTest::newRow("mapped IPv4") << "::ffff:10.0.0.1" << 1 << 2.0;
  QTest::newRow("mapped IPv4, hex") << "::ffff:a00:1" << 1 << 2.0;
  QTest::newRow("IPv4 as before") << "10.1.2.3" << 1 << 2.0;
  QTest::newRow("IPv4 catch-all") << "192.0.2.1" << 3 << 8.0;
  QTest::newRow("not an address") << "2001:db8:::1" << 0 << 0.0;
}

void TstIpv6::charged() {
  QFETCH(QString, address);
  QFETCH(int, type);
  QFETCH(double, fee);
  BillingFixture fx;
  ScriptedPrompter p;
  test::TestEnv::writeCp936(fx.env.configFilePath(), QString::fromLatin1(kConfig));
  QVERIFY(qiv::init(p));
  QVERIFY(p.entries().isEmpty());
  fx.addLog("2024-03-01", "12:00:00", "u", address, 3'600'000, 1'000'000, 1'000'000);
  PeriodTexts t;
  t[0] = "2024-3-1";
  t[1] = "0:00";
  t[2] = "2024-3-2";
  t[3] = "0:00";
  emptyOutput(fx.db);
  FeeComputation fc(fx.db, periodKeys(t), p);
  const ScanResult r = fc.ScanLog();
  const auto rows = fx.output();
  if (type == 0) {
    QCOMPARE(r.notFound, qint64(1));
    QVERIFY(p.texts().contains(kNotFound));
    QVERIFY(rows.isEmpty());
    return;
  }
  QCOMPARE(p.texts(), QStringList());
  QCOMPARE(rows.size(), 1);
  const char* sent[] = {"CheapSent", "FreeSent", "ExpensiveSent"};
  QCOMPARE(rows[0][sent[type - 1]].toLongLong(), 1'000'000LL);
  QCOMPARE(rows[0]["TotalFee"].toDouble(), fee);
}

void TstIpv6::withoutCatchAll() {
  // No catch-all row: an IPv6 address in no range is not found, as an IPv4
  // one is; an IPv4 range over everything holds no IPv6 address.
  BillingFixture fx;
  ScriptedPrompter p;
  fx.addRange("0.0.0.0", "255.255.255.255", 1, 1, 0, 1);
  fx.addRange("0.0.0.0", "::ffff", 1, 1, 0, 1);
  fx.addZone("00:00:00", "23:59:59", 0, 0, 1);
  Charging charging(Tariff::read(fx.db), {});
  QVERIFY(charging.FindIPZone(QStringLiteral("10.0.0.1")));
  QVERIFY(!charging.FindIPZone(QStringLiteral("2001:db8::1")));
  QVERIFY(!charging.FindIPZone(QStringLiteral("::1")));
  // The run tells each of them.
  fx.addLog("2024-03-01", "12:00:00", "u", "2001:db8::1", 1000, 0, 0);
  fx.addLog("2024-03-01", "12:00:01", "u", "::1", 1000, 0, 0);
  PeriodTexts t;
  t[0] = "2024-3-1";
  t[1] = "0:00";
  t[2] = "2024-3-2";
  t[3] = "0:00";
  FeeComputation fc(fx.db, periodKeys(t), p);
  QCOMPARE(fc.ScanLog().notFound, qint64(2));
  QCOMPARE(p.texts(), QStringList({kNotFound, kNotFound}));
}

QTEST_GUILESS_MAIN(TstIpv6)
#include "tst_ipv6.moc"
