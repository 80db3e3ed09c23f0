/*
 * Runs the report window against recorded traffic and checks two ways out of it: the button that
 * writes an HTML page and asks for a browser, and the double-click that opens one user's dialog.
 * Both are driven through real widgets, while a recorder takes the browser requests, a scripted
 * prompter the messages, and a modal hook reads the dialog. init() has to move the state folder
 * before a window writes its page.
 */
#include <QFile>
#include <QTest>
#include <QUrl>

#include "gui/mail/UserMail.h"
#include "gui/traffic/UserTraffic.h"
#include "gui/ui/Modal.h"
#include "store/Paths.h"
#include "tests/support/ReportServices.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/Widgets.h"
#include "tests/traffic/TrafficFixture.h"

using namespace qiv;

namespace {

QStringList rowTexts(QTableWidget* t, int row) {
  QStringList l;
  for (int c = 0; c < t->columnCount(); ++c) l << t->item(row, c)->text();
  return l;
}

}  // namespace

// The report window's 流量报告 button and its per-user view, on the billed fixture.
class TestTrafficWindow : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    f_ = std::make_unique<test::TrafficFixture>(QStringLiteral(QIVCTL_PATH));
    QVERIFY2(f_->ok(), qPrintable(f_->error()));
    oldState_ = qgetenv("XDG_STATE_HOME");
    // Points the state folder into the fixture's root; the old value is kept for cleanup() because
    // the environment outlives a test function.
    qputenv("XDG_STATE_HOME", (f_->env.root() + QStringLiteral("/state")).toUtf8());
    prompts_ = std::make_unique<test::ScriptedPrompter>();
  }
  void cleanup() {
    // The hook set by the double-click test captures that test's locals by reference, so it must
    // not outlive it.
    ui::setModalHook(nullptr);
    prompts_.reset();
    qputenv("XDG_STATE_HOME", oldState_);
    f_.reset();
  }

  // The page goes into the state folder and the browser handed to the window
  // is asked to open it.
  void buttonWritesAndOpensThePage() {
    test::TestReportServices services;
    UserMail w(services.services());
    auto* button = w.findChild<QPushButton*>(QStringLiteral("TrafficReport"));
    QVERIFY(button);
    QCOMPARE(button->text(), QString("流量报告"));
    button->click();
    const QString page = paths::stateDir() + QStringLiteral("/traffic.html");
    QCOMPARE(services.recorder.opened, QList<QUrl>{QUrl::fromLocalFile(page)});
    QFile f(page);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray html = f.readAll();
    QVERIFY(html.startsWith("<!DOCTYPE html>\n<html lang=\"zh-CN\">"));
    QVERIFY(html.contains("secure.example.net"));
    QVERIFY(prompts_->entries().isEmpty());

    // A desktop without a browser: said so, the page stays written.
    services.recorder.opens = false;
    // The recorder notes a request even when it answers that nothing opened, hence two entries but
    // only one message.
    button->click();
    QCOMPARE(services.recorder.opened.size(), 2);
    QCOMPARE(prompts_->texts().size(), 1);
    QCOMPARE(prompts_->texts()[0],
             "无法用浏览器打开流量报告。\n报告已写入：" + page + "\n可以用浏览器打开这个文件。");
    QCOMPARE(prompts_->entries()[0].caption, QString("错误"));
  }

  // A double-click on a user's row shows that user's top sites and days.
  void doubleClickShowsTheUser() {
    UserMail w(test::reportServices());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* grid = test::child<DataGrid>(w, "grdDataGrid");
    QAbstractItemModel* m = grid->model();
    // Found by its header text, so the test does not depend on the column order; -1 means not
    // found.
    int nameCol = -1;
    for (int c = 0; c < m->columnCount(); ++c) {
      if (m->headerData(c, Qt::Horizontal).toString() == QLatin1String("Name")) nameCol = c;
    }
    QVERIFY(nameCol >= 0);
    int row = -1;
    for (int r = 0; r < m->rowCount(); ++r) {
      if (m->index(r, nameCol).data().toString() == QLatin1String("alice")) row = r;
    }
    QVERIFY(row >= 0);

    QStringList sites, days, head;
    int shown = 0;
    // Set before the click, since the dialog is handled while the click is being processed and its
    // grids have to be read here. Another kind of dialog gets 0 and is not counted, so it cannot
    // pass for the user's view.
    ui::setModalHook([&](QDialog& d) {
      auto* v = qobject_cast<UserTraffic*>(&d);
      if (!v) return 0;
      ++shown;
      head << test::child<QLabel>(*v, "UserLabel")->text();
      auto* siteGrid = test::child<QTableWidget>(*v, "SiteGrid");
      auto* dayGrid = test::child<QTableWidget>(*v, "DayGrid");
      for (int r = 0; r < siteGrid->rowCount(); ++r) sites << rowTexts(siteGrid, r).join('|');
      for (int r = 0; r < dayGrid->rowCount(); ++r) days << rowTexts(dayGrid, r).join('|');
      return 1;
    });
    // visualRect() answers in viewport coordinates, so the row must be scrolled into view for the
    // clicks to land on it.
    grid->scrollTo(m->index(row, nameCol));
    const QRect cell = grid->visualRect(m->index(row, nameCol));
    // A double-click as the mouse makes it: press, release, then the second press.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(shown, 1);
    // Sites run from most bytes to fewest, with shares of the user's total: 2.88 of 2.88 + 1.43
    // MiB is 66.8%. The denied site has a request but no bytes, and its request counts in the days
    // too: 1 + 2 + 1 by site equals 2 + 2 by day.
    QCOMPARE(sites,
             (QStringList{"secure.example.net|1|2.88 MiB|66.8%", "www.example.com|2|1.43 MiB|33.2%",
                          "blocked.example.org|1|0 B|0.0%"}));
    QCOMPARE(days, (QStringList{"2026-03-02|2|0|3.83 MiB", "2026-03-03|2|1|489 KiB"}));
    QVERIFY2(head[0].startsWith("alice（staff）  2026-03-02 0:00:00 至 2026-03-04 0:00:00"),
             qPrintable(head[0]));
    QVERIFY2(head[0].contains("连接时间 0:13，费用 46"), qPrintable(head[0]));
    QVERIFY(prompts_->entries().isEmpty());
  }

 private:
  std::unique_ptr<test::TrafficFixture> f_;
  std::unique_ptr<test::ScriptedPrompter> prompts_;
  QByteArray oldState_;
};

QTEST_MAIN(TestTrafficWindow)
#include "tst_traffic_window.moc"
