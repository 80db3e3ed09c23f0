// qivctl bill and qivctl output, run as processes on a real data folder.
#include <QTest>

#include "store/Settings.h"
#include "tests/billing/BillingFixture.h"
#include "tests/support/ProcessRun.h"

using qiv::test::BillingFixture;

namespace {

using Run = qiv::test::ProcessResult;

// QIVCTL_PATH is a string literal set by the build, so the tests run that very binary.
Run qivctl(const QStringList& args) {
  return qiv::test::runProcess(QStringLiteral(QIVCTL_PATH), args);
}

}  // namespace

class TstBillCli : public QObject {
  Q_OBJECT

 private slots:
  void invalidFields();
  void emptyAndNoMatch();
  void billAndOutput();
};

void TstBillCli::invalidFields() {
  BillingFixture fx;
  // Both bad times, "x" and the empty one, are reported in one run, start before end. The dates
  // pass without leading zeros.
  Run r = qivctl({"bill", "2024-3-1", "x", "2024-3-1", ""});
  QCOMPARE(r.status, 1);
  QCOMPARE(r.err, QString("输入非法: 计费开始时间不是合法时间值\n"
                          "输入非法: 计费截止时间不是合法时间值\n"));
  r = qivctl({"bill", "2024-3-2", "8:00", "2024-3-1", "9:00"});
  QCOMPARE(r.status, 1);
  QCOMPARE(r.err, QString("输入非法: 开始计费的日期迟于截止日期\n"));
  // A refused period is not saved: the setting still gives the default passed here.
  QCOMPARE(qiv::ReadSetting("qiv", "startup", "date", "<none>"), QString("<none>"));
  // Too few arguments give status 2, apart from status 1 for values that are present but wrong.
  QCOMPARE(qivctl({"bill", "2024-3-1"}).status, 2);
}

void TstBillCli::emptyAndNoMatch() {
  BillingFixture fx;
  Run r = qivctl({"bill", "2024-3-1", "0:00", "2024-3-31", "0:00"});
  QCOMPARE(r.status, 3);
  QCOMPARE(r.err, QString("查询失败: 记录文件为空\n"));
  // The period is saved even though the log was empty, unlike after invalid input.
  QCOMPARE(qiv::ReadSetting("qiv", "end", "date"), QString("2024-3-31"));
  // One record outside the period is enough to turn "empty log" into "no match"; the status stays
  // 3.
  fx.addLog("2024-05-01", "12:00:00", "u", "1.1.1.1", 1000);
  r = qivctl({"bill", "2024-3-1", "0:00", "2024-3-31", "0:00"});
  QCOMPARE(r.status, 3);
  QCOMPARE(r.err, QString("查询失败: 没有合乎条件的记录\n"));
  QVERIFY(r.out.isEmpty());
}

void TstBillCli::billAndOutput() {
  BillingFixture fx;
  fx.addRange("10.0.0.0", "10.255.255.255", 1, 2, 0, 1);
  fx.addZone("00:00:00", "23:59:59", 0, 0, 1);
  fx.addGroup("a,b", "wang \"w\"");
  // Fees are per million bytes: 100,000 sent at 1 and 100,000 received at 2 give 0.1 + 0.2,
  // printed in full as 0.30000000000000004.
  fx.addLog("2024-03-01", "12:00:00", "wang \"w\"", "10.0.0.1", 1000, 100'000, 100'000);
  fx.addLog("2024-03-01", "12:00:00", "wang \"w\"", "10.0.0.1", 1000);
  // Both records of li miss the only range. They count among the 5 matched and give one message
  // apiece, but li gets no row, which leaves 2 users.
  fx.addLog("2024-03-01", "12:00:00", "li", "11.0.0.1", 1000);
  fx.addLog("2024-03-01", "12:00:00", "li", "12.0.0.1", 1000);
  fx.addLog("2024-03-01", "12:00:00", "zhao", "10.0.0.2", 1000);
  Run r = qivctl({"bill", "2024-3-1", "0:00", "2024-3-31", "0:00"});
  QCOMPARE(r.status, 0);
  // Every not-found message is printed.
  QCOMPARE(r.err, QString("查询失败: 此记录的IP地址不在数据库中。\n").repeated(2));
  QCOMPARE(r.out, QString("matched 5 records, 2 users, total fee 0.30000000000000004\n"));

  r = qivctl({"output"});
  QCOMPARE(r.status, 0);
  const QStringList lines = r.out.split("\r\n");
  // Header, two rows and the empty piece after the last line end make 4.
  QCOMPARE(lines.size(), 4);
  QCOMPARE(lines[0], QString("No,GroupName,Name,FreeSent,FreeRecvd,FreeConnect,CheapSent,"
                             "CheapRecvd,CheapConnect,ExpensiveSent,ExpensiveRecvd,"
                             "ExpensiveConnect,TotalSent,TotalRecvd,TotalConnect,TotalFee,Note"));
  // Fields with a comma or a quote are quoted and inner quotes doubled. The connection time is
  // 1000 + 1000 from two records.
  QCOMPARE(lines[1], QString("1,\"a,b\",\"wang \"\"w\"\"\",0,0,0,100000,100000,2000,0,0,0,100000,"
                             "100000,2000,0.30000000000000004,"));
  // zhao is in no group, so GroupName is an empty field.
  QCOMPARE(lines[2], QString("2,,zhao,0,0,0,0,0,1000,0,0,0,0,0,1000,0,"));
  QCOMPARE(lines[3], QString());
}

QTEST_GUILESS_MAIN(TstBillCli)
#include "tst_bill_cli.moc"
