// One spelling of an address, read by the importer (the text it stores), by
// the fee computation (the address it charges) and by the range editor (what
// it lets through): all read it alike, or differ only where a row says so.
#include <QTest>
#include <optional>
#include <utility>

#include "billing/FeeFunctions.h"
#include "gui/editors/RowChecks.h"
#include "import/SquidConverter.h"
#include "net/Address.h"

using namespace qiv;

namespace {

// The address the fee computation charges for a log's address: an IPv4 key,
// or an IPv6 number (an IPv4-mapped one is its IPv4 address).
using Billed = std::pair<int, unsigned __int128>;

std::optional<Billed> billed(const QByteArray& text) {
  if (const auto v4 = addressKey(text.constData(), int(text.size()))) return Billed{4, *v4};
  const auto v6 = ipv6Key(text.constData(), int(text.size()));
  if (!v6) return std::nullopt;
  if (const auto v4 = mappedIpv4Key(*v6)) return Billed{4, *v4};
  return Billed{6, *v6};
}

bool edited(const QString& text) {
  const DataSource::RowValues row{{QStringLiteral("startupaddr"), text},
                                  {QStringLiteral("endaddr"), text}};
  return editors::checkRangeRow(row).isEmpty();
}

}  // namespace

class TestAddresses : public QObject {
  Q_OBJECT

 private slots:
  void readAlike_data() {
    QTest::addColumn<QByteArray>("spelling");
    QTest::addColumn<QString>("stored");  // the importer's text; empty: no address
    QTest::addColumn<bool>("billable");   // the fee computation reads it
    QTest::addColumn<bool>("editable");   // the range editor takes it

    const auto same = [](const char* spelling, const char* stored) {
      const bool address = *stored != '\0';
      QTest::newRow(spelling) << QByteArray(spelling) << QString::fromLatin1(stored) << address
                              << address;
    };
    same("192.0.2.1", "192.0.2.1");
    same("0.0.0.0", "0.0.0.0");
    same("255.255.255.255", "255.255.255.255");
    same("::ffff:192.0.2.1", "192.0.2.1");
    same("::ffff:c000:201", "::ffff:192.0.2.1");
    same("0:0:0:0:0:ffff:192.0.2.1", "::ffff:192.0.2.1");
    same("::FFFF:192.0.2.1", "::ffff:192.0.2.1");
    same("::192.0.2.1", "::192.0.2.1");
    same("2001:DB8:0:0::1", "2001:db8::1");
    same("2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1");
    same("2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1");
    same("fe80::1:0:0:1", "fe80::1:0:0:1");
    same("::", "::");
    same("::1", "::1");
    same("1::", "1::");
    same("1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8");
    same("1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0");
    same("1:2:3:4:5:6:7:8:9", "");
    same("1:2:3:4:5:6::1.2.3.4", "");
    same("1::2::3", "");
    same("2001:db8:::1", "");
    same(":1", "");
    same("1:", "");
    same("12345::", "");
    same("g::", "");
    same("::1.2.3", "");
    same("::1.2.3.256", "");
    same("::1.2.03.4", "");
    same("[::1]", "");
    same("1.2.3", "");
    same("1.2.3.4.5", "");
    same("1..2.3", "");
    same("a.b.c.d", "");
    // Where the readers differ on purpose: the fee computation reads a log's
    // dotted address part by part as 16-bit numbers, and the importer keeps
    // the log's own dotted text; the editor takes the standard form only.
    QTest::newRow("leading zero") << QByteArray("010.0.0.1") << "010.0.0.1" << true << false;
    QTest::newRow("part above 255") << QByteArray("256.1.1.1") << "" << true << false;
  }
  void readAlike() {
    QFETCH(QByteArray, spelling);
    QFETCH(QString, stored);
    QFETCH(bool, billable);
    QFETCH(bool, editable);

    const std::string_view text(spelling.constData(), size_t(spelling.size()));
    QCOMPARE(readIpv4(text).has_value() || Ipv6::read(text).has_value(), editable);
    QCOMPARE(edited(QString::fromLatin1(spelling)), editable);

    SquidImportOptions o;
    o.utc = true;
    SquidConverter importer(o);
    const QByteArray line =
        "1797900147.123    250 10.1.0.5 TCP_MISS/200 1000 GET "
        "http://example.com/ alice HIER_DIRECT/" +
        spelling + " text/html";
    ProxyRow row;
    const char* why = nullptr;
    const auto outcome =
        importer.convert(std::string_view(line.constData(), size_t(line.size())), &row, &why);
    if (stored.isEmpty()) {
      QCOMPARE(int(outcome), int(SquidConverter::Outcome::NotAddress));
    } else {
      QCOMPARE(int(outcome), int(SquidConverter::Outcome::Row));
      QCOMPARE(QString::fromLatin1(row.destHostIp.data(), qsizetype(row.destHostIp.size())),
               stored);
    }

    // What the importer stored is charged as the spelling itself would be.
    const auto asSpelled = billed(spelling);
    QCOMPARE(asSpelled.has_value(), billable);
    if (!stored.isEmpty()) {
      const auto asStored = billed(stored.toLatin1());
      QVERIFY(asStored);
      QVERIFY(*asStored == *asSpelled);
    }
  }
};

QTEST_GUILESS_MAIN(TestAddresses)
#include "tst_addresses.moc"
