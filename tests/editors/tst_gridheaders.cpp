// The grid's headers as an operator uses them, and the line that tells the
// filter and sort in force.
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTest>

#include "gui/editors/EmailAddr.h"
#include "gui/editors/IPData.h"
#include "store/Paths.h"
#include "tests/editors/GridFixture.h"

using namespace qiv;
using Kind = test::ScriptedPrompter::Kind;

namespace {

// The pixels a header's sort arrow adds to the right third of its section
// (where the style draws it, clear of the name, which moves over when the
// arrow is shown): more of them in the lower half means it points up (a ▲
// is wide at its foot).
int arrowPointsUp(QHeaderView* h, int section) {
  auto shot = [h, section](bool shown) {
    h->setSortIndicatorShown(shown);
    h->viewport()->repaint();
    const QRect r(h->sectionViewportPosition(section), 0, h->sectionSize(section), h->height());
    return h->viewport()->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
  };
  const QImage plain = shot(false);
  const QImage arrow = shot(true);
  int top = arrow.height(), bottom = -1;
  QList<int> perRow(arrow.height(), 0);
  for (int y = 0; y < arrow.height(); ++y) {
    for (int x = 2 * arrow.width() / 3; x < arrow.width(); ++x) {
      if (plain.pixel(x, y) != arrow.pixel(x, y)) {
        ++perRow[y];
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  if (bottom < 0) return 0;  // no arrow drawn
  int upper = 0, lower = 0;
  for (int y = top; y <= bottom; ++y) (2 * y < top + bottom ? upper : lower) += perRow[y];
  return lower > upper ? 1 : lower < upper ? -1 : 0;
}

}  // namespace

class TestGridHeaders : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    f_ = std::make_unique<test::GridFixture>();
    f_->db.exec(
        "INSERT INTO emails (name, email) VALUES ('wang', 'w@x.org'), ('li', 'l@x.org'),"
        " ('zhao', 'z@x.org'), ('chen', 'c@x.org');"
        "INSERT INTO IPZone (StartupAddr, EndAddr, Type) VALUES"
        " ('2001:db8:1234:5678::', '2001:db8:1234:5678:ffff:ffff:ffff:ffff', 1);");
  }
  void cleanup() { f_.reset(); }

  // Up for ascending, down for descending, under the platform's style.
  void sortArrowPointsAsTold() {
    EmailAddr w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DataGrid* grid = test::grid(w);
    test::clickHeader(grid, 1);
    QCOMPARE(grid->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(arrowPointsUp(grid->horizontalHeader(), 1), 1);
    test::clickHeader(grid, 1, Qt::ShiftModifier);
    QCOMPARE(grid->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(arrowPointsUp(grid->horizontalHeader(), 1), -1);
  }

  // A double-click on the right border of a header fits the column to its
  // widest value; the fitted width stays through a sort.
  void borderDoubleClickFits() {
    IPData w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DataGrid* grid = test::grid(w);
    QHeaderView* h = grid->horizontalHeader();
    const int end = 2;  // EndAddr
    const int needed = static_cast<QAbstractItemView*>(grid)->sizeHintForColumn(end);
    QVERIFY(h->sectionSize(end) < needed);
    const QPoint border(h->sectionViewportPosition(end) + h->sectionSize(end) - 1, h->height() / 2);
    QTest::mouseDClick(h->viewport(), Qt::LeftButton, {}, border);
    QTRY_VERIFY(h->sectionSize(end) >= needed);
    const int fitted = h->sectionSize(end);
    // The double-click on the border sorts nothing.
    QCOMPARE(h->sortIndicatorSection(), -1);
    test::clickHeader(grid, 1);
    QCOMPARE(h->sortIndicatorSection(), 1);
    QCOMPARE(h->sectionSize(end), fitted);
  }

  // Widths the operator gives the columns come back in the next run, from
  // the program's own state file, never from the settings file.
  void widthsRemembered() {
    {
      EmailAddr w;
      w.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      // Dragged by the border, as the operator does.
      QHeaderView* h = test::grid(w)->horizontalHeader();
      const QPoint border(h->sectionViewportPosition(2) + h->sectionSize(2) - 1, h->height() / 2);
      QTest::mousePress(h->viewport(), Qt::LeftButton, {}, border);
      QTest::mouseMove(h->viewport(), border + QPoint(333 - h->sectionSize(2), 0));
      QTest::mouseRelease(h->viewport(), Qt::LeftButton, {},
                          border + QPoint(333 - h->sectionSize(2), 0));
      QCOMPARE(h->sectionSize(2), 333);
      test::button(w, "cmdClose")->click();
    }
    EmailAddr again;
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(test::grid(again)->horizontalHeader()->sectionSize(2), 333);
    QSettings state(paths::stateDir() + "/window-state.ini", QSettings::IniFormat);
    QCOMPARE(state.value("EmailAddr/columns/email").toInt(), 333);
    QFile settings(paths::settingsPath());
    QVERIFY(!settings.open(QIODevice::ReadOnly) || !settings.readAll().contains("333"));
  }

  // The filter and sort in force are shown under the grid; 刷新 keeps them,
  // the button beside them clears both and every row comes back.
  void sortAndFilterShownAndCleared() {
    EmailAddr w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto* bar = test::child<QWidget>(w, "sortFilterBar");
    auto* text = test::child<QLabel>(w, "sortFilterText");
    QVERIFY(!bar->isVisible());
    f_->prompts.answerInput(QString("name <> 'li'"));
    test::button(w, "cmdFilter")->click();
    QVERIFY(bar->isVisible());
    QVERIFY2(text->text().contains("过滤") && text->text().contains("name <> 'li'"),
             qPrintable(text->text()));
    test::clickHeader(test::grid(w), 1);
    QVERIFY2(text->text().contains("排序") && text->text().contains("[name]"),
             qPrintable(text->text()));
    test::button(w, "cmdRefresh")->click();
    QVERIFY(text->text().contains("name <> 'li'") && text->text().contains("[name]"));
    QCOMPARE(test::shown(test::data1(w), 1), (QStringList{"chen", "wang", "zhao"}));
    QTest::mouseClick(test::button(w, "cmdClearSortFilter"), Qt::LeftButton);
    QVERIFY(!bar->isVisible());
    QCOMPARE(test::shown(test::data1(w), 1), (QStringList{"wang", "li", "zhao", "chen"}));
    QCOMPARE(test::grid(w)->horizontalHeader()->sortIndicatorSection(), -1);
    QVERIFY(f_->prompts.drained());
  }

 private:
  std::unique_ptr<test::GridFixture> f_;
};

QTEST_MAIN(TestGridHeaders)
#include "tst_gridheaders.moc"
