/*
 * Opens the grid windows over a small seeded database, works them with simulated clicks, keys and
 * resizes, and compares three things: the rows the model shows, what the tables hold, and the log
 * of prompts. A test queues its answers in the scripted prompter before the action that will ask
 * for them, since the question comes up inside the click or key press. Edits go through the grid
 * and are checked again by direct queries, so a value that is only displayed is not mistaken for
 * one that is stored. The fixture is shared through one member and built anew for each run, so a
 * window must be opened after it exists and be gone before it is dropped.
 */
#include <sqlite3.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "gui/editors/EmailAddr.h"
#include "gui/editors/IPData.h"
#include "gui/editors/TimeData.h"
#include "gui/editors/UserData.h"
#include "gui/ui/DataBar.h"
#include "gui/ui/Twips.h"
#include "tests/editors/GridFixture.h"

using namespace qiv;
using Kind = test::ScriptedPrompter::Kind;

// Qt Test runs the private slots as tests and takes a slot ending in _data as the table for the
// test of the same name, one run per row. The helper and the fixture stand under plain private so
// that they are not run as tests.
class TestGridWindows : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every test function and again for each data row, so a change made by one run does
  // not reach the next. The mail rows get the IDs 1 to 4 in the order given, which is why an
  // unsorted grid is expected to show wang, li, zhao, chen. IPZone and timezone hold a single
  // record each.
  void init() {
    f_ = std::make_unique<test::GridFixture>();
    f_->db.exec(
        "INSERT INTO emails (name, email) VALUES ('wang', 'w@x.org'), ('li', 'l@x.org'),"
        " ('zhao', 'z@x.org'), ('chen', 'c@x.org');"
        "INSERT INTO groups (\"group\", name) VALUES ('教师', 'wang'), ('学生', 'li');"
        "INSERT INTO IPZone (StartupAddr, EndAddr, SendFee, RecvdFee, TimeFee, Type) VALUES"
        " ('10.0.0.0', '10.255.255.255', 1, 2, 3, 1);"
        "INSERT INTO timezone (StartupTime, EndTime, TimeFee, Rate, Type) VALUES"
        " ('08:00:00', '17:59:59', 5, 1, 3);");
  }
  // The windows are locals of the tests and are destroyed when the test function returns, so the
  // fixture goes after them. Qt Test calls this after a failed test too.
  void cleanup() { f_.reset(); }

  // One row per window, with the texts and column order it must open with. The column positions
  // matter further down: tests address cells by number, for example 3 for SendFee and 6 for Type
  // in IPData.
  void editorsOpenAsDesigned_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("gridCaption");
    QTest::addColumn<QStringList>("columns");
    QTest::newRow("UserData") << "UserData"
                              << "Groups"
                              << "用户及组别资料" << QStringList{"ID", "group", "name"};
    QTest::newRow("EmailAddr") << "EmailAddr"
                               << "Emails"
                               << "" << QStringList{"ID", "name", "email"};
    QTest::newRow("IPData") << "IPData"
                            << "IPZone2"
                            << "IP区段"
                            << QStringList{"ID",       "StartupAddr", "EndAddr", "SendFee",
                                           "RecvdFee", "TimeFee",     "Type"};
    QTest::newRow("TimeData") << "TimeData"
                              << "TimeZone2"
                              << "时间区段" << QStringList{"ID",      "StartupTime", "EndTime",
                                                           "TimeFee", "Rate",        "Type"};
  }
  void editorsOpenAsDesigned() {
    QFETCH(QString, window);
    QFETCH(QString, caption);
    QFETCH(QString, gridCaption);
    QFETCH(QStringList, columns);
    std::unique_ptr<GridWindow> w = open(window);
    QVERIFY(!w->loadFailed());
    QCOMPARE(w->objectName(), window);
    QCOMPARE(w->windowTitle(), caption);
    // The caption label may be missing. A missing label then counts as an empty caption, because a
    // null QString compares equal to the empty one in the EmailAddr row.
    auto* shownCaption = w->findChild<QLabel*>("gridCaption");
    QCOMPARE(shownCaption ? shownCaption->text() : QString(), gridCaption);
    QStringList headers;
    for (int c = 0; c < test::data1(*w)->columnCount(); ++c) {
      headers.append(test::data1(*w)->headerData(c, Qt::Horizontal).toString());
    }
    QCOMPARE(headers, columns);
    QCOMPARE(test::data1(*w)->recordsetType(), RecordsetType::Dynaset);
    // Opening a window must not ask or report anything; an entry here would also upset the tests
    // that count prompts.
    QVERIFY(f_->prompts.entries().isEmpty());
    for (const char* b : {"cmdRefresh", "cmdSort", "cmdFilter", "cmdClose"}) {
      QCOMPARE(test::button(*w, b)->parentWidget(), test::child<QWidget>(*w, "picButtons"));
    }
    QCOMPARE(test::button(*w, "cmdClose")->text(), QString("关闭"));
    auto* bar = test::child<DataBar>(*w, "Data1Bar");
    QCOMPARE(test::child<QLabel>(*bar, "caption")->text(), QString("Data1"));
  }

  // Shift, Ctrl or Alt held at the release before a header click sorts that
  // click descending; the state is then forgotten. A second click on the
  // header the rows are sorted by turns the order round.
  void headerClickSorts_data() {
    // The modifiers travel through the table as a plain int and are turned back into
    // Qt::KeyboardModifiers for the click.
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    const QStringList asc{"chen", "li", "wang", "zhao"};
    const QStringList desc{"zhao", "wang", "li", "chen"};
    // The second click is plain in each row, so its result depends on the first alone: ascending
    // turns to descending, and a descending start made with a modifier turns to ascending.
    QTest::newRow("plain, plain") << 0 << asc << desc;
    QTest::newRow("shift, plain") << int(Qt::ShiftModifier) << desc << asc;
    QTest::newRow("ctrl, plain") << int(Qt::ControlModifier) << desc << asc;
    QTest::newRow("alt, plain") << int(Qt::AltModifier) << desc << asc;
  }
  void headerClickSorts() {
    QFETCH(int, modifiers);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    EmailAddr w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    test::clickHeader(test::grid(w), 1, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(test::shown(test::data1(w), 1), first);
    // The modifier has been used up by the sort, so the next click starts from 0 and not from the
    // Shift, Ctrl or Alt of this one.
    QCOMPARE(w.rememberedShift(), qint16(0));
    test::clickHeader(test::grid(w), 1);
    QCOMPARE(test::shown(test::data1(w), 1), second);
    // A header click asks nothing.
    QVERIFY(f_->prompts.entries().isEmpty());
  }

  // The header of the column the rows are sorted by shows the sort's arrow,
  // whichever way the sort came; a refused sort, a filter and 刷新 keep it,
  // a sort by an expression shows none.
  void headerShowsTheSort() {
    EmailAddr w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DataGrid* grid = test::grid(w);
    QHeaderView* h = grid->horizontalHeader();
    QVERIFY(h->isSortIndicatorShown());
    using Arrow = QPair<int, Qt::SortOrder>;
    // Section and order are read together so that one comparison covers both. Where no column is
    // marked the section is -1 and the order has no meaning, so those checks look at the section
    // alone.
    auto arrow = [h] { return Arrow(h->sortIndicatorSection(), h->sortIndicatorOrder()); };
    QCOMPARE(h->sortIndicatorSection(), -1);
    test::clickHeader(grid, 1);
    QCOMPARE(arrow(), Arrow(1, Qt::AscendingOrder));
    test::clickHeader(grid, 1);  // the same column again turns the order round
    QCOMPARE(arrow(), Arrow(1, Qt::DescendingOrder));
    test::clickHeader(grid, 1);
    QCOMPARE(arrow(), Arrow(1, Qt::AscendingOrder));
    // A modified click on another column starts that column descending; it does not carry over the
    // ascending order of column 1.
    test::clickHeader(grid, 2, Qt::ShiftModifier);
    QCOMPARE(arrow(), Arrow(2, Qt::DescendingOrder));
    // Of several sort terms the first decides the arrow: [ID] desc, name marks column 0 as
    // descending. The column is recognised although its name is in brackets.
    f_->prompts.answerInput(QString("[ID] desc, name"));
    test::button(w, "cmdSort")->click();
    QCOMPARE(arrow(), Arrow(0, Qt::DescendingOrder));
    // The engine knows no such column, so the sort is refused and the arrow must go on showing the
    // sort that still holds.
    f_->prompts.answerInput(QString("nosuch"));
    test::button(w, "cmdSort")->click();
    QCOMPARE(arrow(), Arrow(0, Qt::DescendingOrder));
    f_->prompts.answerInput(QString("name <> 'li'"));
    test::button(w, "cmdFilter")->click();
    QCOMPARE(arrow(), Arrow(0, Qt::DescendingOrder));
    test::button(w, "cmdRefresh")->click();
    QCOMPARE(arrow(), Arrow(0, Qt::DescendingOrder));
    // With the IDs wang 1, li 2, zhao 3, chen 4, sorting by ID descending gives chen, zhao, li,
    // wang, and the filter takes li out.
    QCOMPARE(test::shown(test::data1(w), 1), (QStringList{"chen", "zhao", "wang"}));
    // The rows are ordered by a computed value here, not by a column, so there is no header that
    // could carry the arrow.
    f_->prompts.answerInput(QString("lower(email)"));
    test::button(w, "cmdSort")->click();
    QCOMPARE(h->sortIndicatorSection(), -1);
  }

  // A view-only grid shows the rows and takes no change: a double-click, a
  // typed key or F2 opens no editor, there is no row for adding, Delete asks
  // nothing and removes nothing. A double-click still reaches its listeners.
  void viewOnlyGrid_data() {
    // The editable row is the control: it shows that the same double-click does open an editor
    // when the grid allows it, so the view-only result is not due to a click that missed.
    QTest::addColumn<bool>("viewOnly");
    QTest::newRow("view-only") << true;
    QTest::newRow("editable") << false;
  }
  void viewOnlyGrid() {
    QFETCH(bool, viewOnly);
    // Builds a window straight from a design, which lets the test alter one setting of the
    // EmailAddr design. Load is called in this constructor, so the rows are there as soon as the
    // object is.
    struct Member : GridWindow {
      explicit Member(GridDesign s) : GridWindow(std::move(s)) { Load(); }
    };
    GridDesign design = EmailAddr::design();
    design.viewOnly = viewOnly;
    Member w(design);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DataGrid* grid = test::grid(w);
    DataSource* data = test::data1(w);
    // Four records, plus the row for adding when the grid is editable. The vertical header tells
    // the two apart: a star for the row for adding, nothing for a record.
    QCOMPARE(data->rowCount(), viewOnly ? 4 : 5);
    QCOMPARE(data->headerData(data->rowCount() - 1, Qt::Vertical).toString(),
             viewOnly ? QString() : QString("*"));
    // Looks for a visible line edit among the viewport's children, where item views put their
    // editors. Visibility is tested because Qt deletes a closed editor later, from the event loop,
    // so a hidden one may still be found.
    auto editorOpen = [grid] {
      for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>()) {
        if (e->isVisible()) return true;
      }
      return false;
    };
    // Counts the signal itself, to show that turning editing off does not swallow the double-click
    // for those connected to it.
    QSignalSpy doubleClicks(grid, &QAbstractItemView::doubleClicked);
    const QModelIndex cell = data->index(1, 1);
    grid->scrollTo(cell);
    // The cell is scrolled into view first, since the click point is taken from its rectangle in
    // the viewport.
    const QPoint at = grid->visualRect(cell).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(doubleClicks.size(), 1);
    QCOMPARE(editorOpen(), !viewOnly);
    // What follows is about refusing changes and holds for the view-only grid alone.
    if (!viewOnly) return;
    QTest::keyClick(grid, Qt::Key_X);
    QTest::keyClick(grid, Qt::Key_F2);
    QVERIFY(!editorOpen());
    // The model refuses as well, both by its answer to setData and by its flags, so code that goes
    // round the view cannot change a cell either.
    QVERIFY(!data->setData(cell, "changed"));
    QVERIFY(!(data->flags(cell) & Qt::ItemIsEditable));
    grid->selectRow(1);
    QTest::keyClick(grid, Qt::Key_Delete);
    // The bar's last goes to the last row, which is a record.
    QTest::mouseClick(test::child<QToolButton>(*test::child<DataBar>(w, "Data1Bar"), "last"),
                      Qt::LeftButton);
    // Row 3 is the last of the four records, numbered from 0; an editable grid would have the row
    // for adding after it.
    QCOMPARE(grid->currentIndex().row(), 3);
    QVERIFY(f_->prompts.entries().isEmpty());
    QCOMPARE(f_->count("SELECT count(*) FROM emails"), qint64(4));
    QCOMPARE(test::shown(data, 1), (QStringList{"wang", "li", "zhao", "chen"}));
  }

  // A mouse release over the cells stores the modifiers held at that moment as a number: Shift and
  // Ctrl together give 3, Alt gives 4, none gives 0. Each release replaces the number and does not
  // add to it, so Alt after 3 leaves 4 and not 7. The clicks go to the viewport and not to a
  // header, since a header click uses the number up.
  void mouseUpRemembersShiftState() {
    EmailAddr w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QWidget* cells = test::grid(w)->viewport();
    QTest::mouseClick(cells, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, {5, 5});
    QCOMPARE(w.rememberedShift(), qint16(3));
    QTest::mouseClick(cells, Qt::LeftButton, Qt::AltModifier, {5, 5});
    QCOMPARE(w.rememberedShift(), qint16(4));
    QTest::mouseClick(cells, Qt::LeftButton, {}, {5, 5});
    QCOMPARE(w.rememberedShift(), qint16(0));
  }

  // Cancel and an empty answer change nothing and show nothing.
  void promptWithoutAnswer_data() {
    QTest::addColumn<bool>("sort");
    // No value stands for Cancel, an empty string for an answer confirmed without text. The two
    // are kept apart here because both must end the same way.
    QTest::addColumn<std::optional<QString>>("answer");
    QTest::newRow("sort, cancel") << true << std::optional<QString>();
    QTest::newRow("sort, empty") << true << std::optional<QString>(QString());
    QTest::newRow("filter, cancel") << false << std::optional<QString>();
    QTest::newRow("filter, empty") << false << std::optional<QString>(QString());
  }
  void promptWithoutAnswer() {
    QFETCH(bool, sort);
    QFETCH(std::optional<QString>, answer);
    EmailAddr w;
    const QStringList before = test::shown(test::data1(w), 1);
    f_->prompts.answerInput(answer);
    test::button(w, sort ? "cmdSort" : "cmdFilter")->click();
    QCOMPARE(test::shown(test::data1(w), 1), before);
    // The one entry is the prompt itself, so no error report followed it.
    QCOMPARE(f_->prompts.entries().size(), 1);
    const auto& asked = f_->prompts.entries().first();
    QCOMPARE(asked.kind, Kind::Input);
    QCOMPARE(asked.text,
             sort ? QString("Enter Sort Column:") : QString("Enter Filter Expression:"));
    QCOMPARE(asked.caption, GridWindow::appTitle());
    // Without a text there is no query to run, so the busy state must not be touched at all.
    QCOMPARE(f_->prompts.busyCalls(), 0);
  }

  // A sort text and successive filters add up: each answer keeps what the earlier ones set. The
  // window is not shown, as click() and the model work without that.
  void filterThenSortKeepsFilter() {
    EmailAddr w;
    f_->prompts.answerInput(QString("name <> 'li'"));
    test::button(w, "cmdFilter")->click();
    // The filter alone leaves the rows in table order; the sort by name descending then gives
    // zhao, wang, chen without bringing li back.
    QCOMPARE(test::shown(test::data1(w), 1), (QStringList{"wang", "zhao", "chen"}));
    f_->prompts.answerInput(QString("name desc"));
    test::button(w, "cmdSort")->click();
    QCOMPARE(test::shown(test::data1(w), 1), (QStringList{"zhao", "wang", "chen"}));
    // A second filter narrows the rows already shown.
    f_->prompts.answerInput(QString("email LIKE '%x.org' AND name < 'zhao'"));
    test::button(w, "cmdFilter")->click();
    // Every address ends in x.org, so only the second condition bites: zhao is not less than
    // 'zhao' and drops out, while wang and chen stay in their descending order.
    QCOMPARE(test::shown(test::data1(w), 1), (QStringList{"wang", "chen"}));
    QVERIFY(f_->prompts.texts(Kind::Message).isEmpty());
    QVERIFY(!f_->prompts.busy());
    // Refreshing keeps the sort and filter and reads rows added meanwhile.
    f_->db.exec("INSERT INTO emails (name, email) VALUES ('bai', 'b@x.org')");
    test::button(w, "cmdRefresh")->click();
    // The new row passes both filters, as bai is neither li nor past zhao and its address ends in
    // x.org. It comes last because the names run downwards.
    QCOMPARE(test::shown(test::data1(w), 1), (QStringList{"wang", "chen", "bai"}));
  }

  // A text the engine rejects, or one that would do more than read, gives
  // the error report; the grid keeps its rows and order.
  void badTextKeepsRows_data() {
    QTest::addColumn<bool>("sort");
    QTest::addColumn<QString>("text");
    // The SQLite result code the report must carry. SQLITE_ERROR is 1, for text the engine cannot
    // make sense of; SQLITE_AUTH is 23, for text that is denied because of what it would do.
    QTest::addColumn<int>("number");
    QTest::newRow("no such column") << true << "nosuch" << SQLITE_ERROR;
    QTest::newRow("bad filter") << false << "name ==" << SQLITE_ERROR;
    QTest::newRow("a write") << true << "name; DELETE FROM emails" << SQLITE_AUTH;
    QTest::newRow("another table") << false << "name IN (SELECT name FROM groups)" << SQLITE_AUTH;
    // The text closes one parenthesis and opens another. Put inside a pair of parentheses it reads
    // (1); UPDATE ...; SELECT (1), which is complete statements instead of one condition.
    QTest::newRow("second statement")
        << false << "1); UPDATE emails SET name = 'x'; SELECT (1" << SQLITE_AUTH;
    QTest::newRow("pragma") << false << "EXISTS (SELECT * FROM pragma_table_list)" << SQLITE_AUTH;
    QTest::newRow("side effect") << true << "randomblob(4)" << SQLITE_AUTH;
  }
  void badTextKeepsRows() {
    QFETCH(bool, sort);
    QFETCH(QString, text);
    QFETCH(int, number);
    EmailAddr w;
    // Sorting first gives an order that differs from the table's, zhao, wang, li, chen, so losing
    // the sort on a refused text would show.
    f_->prompts.answerInput(QString("name desc"));
    test::button(w, "cmdSort")->click();
    const QStringList before = test::shown(test::data1(w), 1);
    // Drops the log of the preparing sort, so that the count of messages below belongs to the
    // refused text alone.
    f_->prompts.clear();
    f_->prompts.answerInput(text);
    test::button(w, sort ? "cmdSort" : "cmdFilter")->click();
    QCOMPARE(test::shown(test::data1(w), 1), before);
    const QStringList messages = f_->prompts.texts(Kind::Message);
    QCOMPARE(messages.size(), 1);
    // The blank after the number is part of the check: without it Error:1 would also match a
    // report such as Error:14.
    QVERIFY2(messages[0].startsWith(QStringLiteral("Error:%1 ").arg(number)),
             qPrintable(messages[0]));
    QCOMPARE(f_->prompts.entries().last().caption, QString("错误"));
    QCOMPARE(f_->prompts.entries().last().icon, Prompter::Icon::Exclamation);
    // The busy state has to be left on the failing path too, not only after a query that worked.
    QVERIFY(!f_->prompts.busy());
    // Counting by name covers both kinds of write in the table: a DELETE would remove the rows,
    // and the UPDATE would keep four rows but rename them to x.
    QCOMPARE(f_->count("SELECT count(*) FROM emails WHERE name IN ('wang','li','zhao','chen')"),
             qint64(4));
  }

  // The user window asks and reports in Chinese where the mail window uses English. Each of the
  // two refused texts leaves a pair in the log, its prompt and its report, hence four texts. The
  // delete and save questions are then both answered No, so the table must end as it began.
  void userDataSpeaksChinese() {
    UserData w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    f_->prompts.answerInput(QString("nosuch"));
    test::button(w, "cmdSort")->click();
    f_->prompts.answerInput(QString("x"));
    test::button(w, "cmdFilter")->click();
    const QStringList texts = f_->prompts.texts();
    QCOMPARE(texts.size(), 4);
    QCOMPARE(texts[0], QString("输入排序列:"));
    QVERIFY2(texts[1].startsWith("错误:1 "), qPrintable(texts[1]));
    QCOMPARE(texts[2], QString("输入过滤表达式:"));
    test::grid(w)->selectRow(0);
    f_->prompts.answerNo(1);
    QTest::keyClick(test::grid(w), Qt::Key_Delete);
    QCOMPARE(f_->prompts.texts(Kind::Question), QStringList{"删除此行?"});
    f_->prompts.answerNo(1);
    test::typeInto(test::grid(w), 0, 2, "zhang");
    // Leaving row 0 is what brings up the question about saving; typing into the cell does not.
    test::moveToRow(test::grid(w), 1);
    QCOMPARE(f_->prompts.texts(Kind::Question).last(), QString("保存吗?"));
    QCOMPARE(f_->column("SELECT name FROM groups ORDER BY ID"), (QStringList{"wang", "li"}));
  }

  // Delete on a selected row asks once, and the answer decides. After No both the table and the
  // grid still have four rows; after Yes li, the record in row 1, is gone from both.
  void deleteAsksFirst() {
    EmailAddr w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    test::grid(w)->selectRow(1);
    f_->prompts.answerNo(1);
    QTest::keyClick(test::grid(w), Qt::Key_Delete);
    QCOMPARE(f_->count("SELECT count(*) FROM emails"), qint64(4));
    QCOMPARE(test::shown(test::data1(w), 1).size(), 4);
    // The row is selected again so that the second Delete acts on li, whatever selection the
    // refused one left behind.
    test::grid(w)->selectRow(1);
    f_->prompts.answerYes(1);
    QTest::keyClick(test::grid(w), Qt::Key_Delete);
    QCOMPARE(f_->column("SELECT name FROM emails ORDER BY ID"),
             (QStringList{"wang", "zhao", "chen"}));
    // The grid is compared besides the table, since a row deleted in the database could still be
    // on display.
    QCOMPARE(test::shown(test::data1(w), 1), (QStringList{"wang", "zhao", "chen"}));
    const auto& q = f_->prompts.entries().last();
    QCOMPARE(q.text, QString("Delete Current Row?"));
    QCOMPARE(q.caption, QString("请选择"));
    QCOMPARE(q.icon, Prompter::Icon::Question);
  }

  // A changed row is written when the operator leaves it: one question, and
  // every changed value of the row in one write.
  void updateAsksFirst() {
    EmailAddr w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The answer waits in the queue while the cell is typed into; it is used when the move to row
    // 1 raises the question.
    f_->prompts.answerNo(1);
    test::typeInto(test::grid(w), 0, 2, "new@x.org");
    QVERIFY(f_->prompts.entries().isEmpty());
    // Until the row is left the grid shows the typed value although the table still holds the old
    // one.
    QCOMPARE(test::data1(w)->index(0, 2).data().toString(), QString("new@x.org"));
    test::moveToRow(test::grid(w), 1);
    QCOMPARE(f_->column("SELECT email FROM emails WHERE name = 'wang'"), QStringList{"w@x.org"});
    // After No the grid goes back to the stored address, so the screen does not keep a value that
    // was not written.
    QCOMPARE(test::data1(w)->index(0, 2).data().toString(), QString("w@x.org"));
    f_->prompts.answerYes(1);
    test::typeInto(test::grid(w), 0, 1, "wu");
    test::typeInto(test::grid(w), 0, 2, "new@x.org");
    test::moveToRow(test::grid(w), 1);
    QCOMPARE(f_->column("SELECT name || ' ' || email FROM emails WHERE ID = 1"),
             QStringList{"wu new@x.org"});
    // Three values were typed but only two questions came: one for the refused address, and one
    // for the name and address of the same row together.
    QCOMPARE(f_->prompts.texts(Kind::Question),
             (QStringList{"Commit changes?", "Commit changes?"}));
    // Typing the stored value again leaves nothing to write or ask.
    test::typeInto(test::grid(w), 0, 2, "new@x.org");
    test::moveToRow(test::grid(w), 1);
    QCOMPARE(f_->prompts.texts(Kind::Question).size(), 2);
    // No scripted answer is left over, so each one queued was really asked for.
    QVERIFY(f_->prompts.drained());
  }

  // A row being edited is not lost with the window, nor under a refresh or a
  // sort: it is written first, after its question; Escape drops it.
  void rowBeingEditedIsNotLost_data() {
    // The columns are the way the row is left, whether an editor is still open at that moment, the
    // answer given, and how many rows must have been added, 0 or 1. In the escape row the Yes is
    // queued but not used, as dropping a row asks nothing.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("editorOpen");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<int>("stored");
    QTest::newRow("close, yes") << "close" << false << true << 1;
    QTest::newRow("close, no") << "close" << false << false << 0;
    QTest::newRow("close, editor open") << "close" << true << true << 1;
    QTest::newRow("refresh, editor open") << "refresh" << true << true << 1;
    QTest::newRow("header click") << "header" << false << true << 1;
    QTest::newRow("escape") << "escape" << false << true << 0;
  }
  void rowBeingEditedIsNotLost() {
    QFETCH(QString, how);
    QFETCH(bool, editorOpen);
    QFETCH(bool, yes);
    QFETCH(int, stored);
    EmailAddr w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The last row is the one for adding, so the test enters a new record: a name in column 1 and
    // an address in column 2.
    const int newRow = test::data1(w)->rowCount() - 1;
    test::typeInto(test::grid(w), newRow, 1, "sun");
    if (editorOpen) {
      const QModelIndex cell = test::data1(w)->index(newRow, 2);
      test::grid(w)->setCurrentIndex(cell);
      test::grid(w)->edit(cell);
      auto* editor = test::grid(w)->viewport()->findChild<QLineEdit*>();
      QVERIFY(editor);
      // The text is set in the editor but not confirmed, so it is not in the model yet. Closing or
      // refreshing has to take it from the open editor before the row is written.
      editor->setText("s@x.org");
    } else {
      test::typeInto(test::grid(w), newRow, 2, "s@x.org");
    }
    // Queued before the action, because the question comes up while the window is closing,
    // refreshing or sorting.
    yes ? f_->prompts.answerYes(1) : f_->prompts.answerNo(1);
    if (how == "close") w.close();
    if (how == "refresh") test::button(w, "cmdRefresh")->click();
    if (how == "header") test::clickHeader(test::grid(w), 1);
    if (how == "escape") QTest::keyClick(test::grid(w), Qt::Key_Escape);
    // Name and address are both in the condition, so a row written without the open editor's text
    // does not count.
    QCOMPARE(f_->count("SELECT count(*) FROM emails WHERE name = 'sun' AND email = 's@x.org'"),
             qint64(stored));
    QCOMPARE(f_->prompts.texts(Kind::Question).size(), how == "escape" ? 0 : 1);
    // The total rules out a second or half-filled row: 4 seeded ones, plus the new one where it
    // was to be stored.
    QCOMPARE(f_->count("SELECT count(*) FROM emails"), qint64(4 + stored));
  }

  // A typed value is written with its column's declared type: text columns
  // keep exactly what was typed, number columns take the number.
  void typedValueKeepsColumnType_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    // The type goes in front of the value, since the value alone could hide a conversion: 007 kept
    // as text reads text:007, while a number would read integer:7.
    const QString userName = "SELECT typeof(name) || ':' || name FROM groups WHERE ID = 1";
    QTest::newRow("leading zeros") << "UserData" << 2 << "007" << userName << "text:007";
    QTest::newRow("nan") << "UserData" << 2 << "nan" << userName << "text:nan";
    QTest::newRow("exponent") << "UserData" << 2 << "1e3" << userName << "text:1e3";
    QTest::newRow("20 digits") << "UserData" << 2 << "12345678901234567890" << userName
                               << "text:12345678901234567890";
    QTest::newRow("leading blank") << "UserData" << 2 << " 42" << userName << "text: 42";
    QTest::newRow("mail name") << "EmailAddr" << 1 << "0042"
                               << "SELECT typeof(name) || ':' || name FROM emails WHERE ID = 1"
                               << "text:0042";
    // Needs no condition, as IPZone holds one record. The fee column turns the typed 1e3 into the
    // integer 1000 and drops the blank before 42.
    const QString fee = "SELECT typeof(SendFee) || ':' || SendFee FROM IPZone";
    QTest::newRow("fee, exponent") << "IPData" << 3 << "1e3" << fee << "integer:1000";
    QTest::newRow("fee, blank") << "IPData" << 3 << " 42" << fee << "integer:42";
  }
  void typedValueKeepsColumnType() {
    QFETCH(QString, window);
    QFETCH(int, column);
    QFETCH(QString, value);
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    std::unique_ptr<GridWindow> w = open(window);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // The answer to the save question. It must be queued ahead of the No that user rows need as
    // well, because answers are used in the order in which the questions come.
    f_->prompts.answerYes(1);
    // Renaming wang, who has an address: the address keeps the old name.
    if (window == "UserData") f_->prompts.answerNo(1);
    auto* grid = w->findChild<DataGrid*>("grdDataGrid");
    test::typeInto(grid, 0, column, value);
    // In the IPData window row 1 is the row for adding, as there is only one record; moving there
    // still counts as leaving row 0.
    test::moveToRow(grid, 1);
    QCOMPARE(f_->prompts.texts(Kind::Message), QStringList());
    QCOMPARE(f_->column(stored), QStringList{expected});
  }

  // A value that does not suit its column is refused by the database and
  // reported; the grid shows the stored value again.
  void refusedWriteIsReported_data() {
    // Besides the cell and the value, each row names the column and the limit that the report must
    // mention.
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("allowed");
    QTest::newRow("fee, text") << "IPData" << 3 << "abc"
                               << "SELECT SendFee FROM IPZone"
                               << "SendFee"
                               << "整数";
    QTest::newRow("fee, fraction") << "IPData" << 3 << "1.5"
                                   << "SELECT SendFee FROM IPZone"
                                   << "SendFee"
                                   << "整数";
    // The fee must fit 32 bits and 3000000000 is above 2147483647; the Type column below has the
    // narrower limit 32767, which 70000 exceeds.
    QTest::newRow("fee, too big") << "IPData" << 3 << "3000000000"
                                  << "SELECT SendFee FROM IPZone"
                                  << "SendFee"
                                  << "2147483647";
    QTest::newRow("class, too big") << "IPData" << 6 << "70000"
                                    << "SELECT Type FROM IPZone"
                                    << "Type"
                                    << "32767";
  }
  void refusedWriteIsReported() {
    QFETCH(QString, window);
    QFETCH(int, column);
    QFETCH(QString, value);
    QFETCH(QString, stored);
    QFETCH(QString, name);
    QFETCH(QString, allowed);
    std::unique_ptr<GridWindow> w = open(window);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const QStringList before = f_->column(stored);
    // Yes, so that the write is not simply dropped by the operator's own answer and the refusal is
    // what keeps the old value.
    f_->prompts.answerYes(1);
    test::typeInto(test::grid(*w), 0, column, value);
    test::moveToRow(test::grid(*w), 1);
    QCOMPARE(f_->column(stored), before);
    // The grid must be back at the stored value, not still showing the one that was refused.
    QCOMPARE(test::data1(*w)->index(0, column).data().toString(), before.first());
    const QStringList messages = f_->prompts.texts(Kind::Message);
    QCOMPARE(messages.size(), 1);
    // Said in the operator's words: the column, the value, what it may hold;
    // a refusal by the engine keeps its Error:<n> form before them.
    for (const QString& part : {name, value, allowed}) {
      QVERIFY2(messages[0].contains(part), qPrintable(messages[0]));
    }
    // Applies just to refusals that come from a constraint of the table; a report worded without
    // the engine's text need not begin with Error:.
    if (messages[0].contains("constraint failed")) {
      QVERIFY2(messages[0].startsWith("Error:"), qPrintable(messages[0]));
    }
  }

  // Follows a new record from typing to storing: the last row collects the values, leaving it
  // raises one question, and the answer decides between one new record and none. Columns that were
  // not typed into are left out of the check.
  void rowAddedThroughView() {
    IPData w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const int newRow = test::data1(w)->rowCount() - 1;
    // The row for adding is known to the model by isNewRow and to the operator by the star in its
    // header.
    QVERIFY(test::data1(w)->isNewRow(newRow));
    QCOMPARE(test::data1(w)->headerData(newRow, Qt::Vertical).toString(), QString("*"));
    // The values typed into the row for adding stay there until it is left;
    // then the row is added with all of them, after one question.
    test::typeInto(test::grid(w), newRow, 1, "192.168.0.0");
    test::typeInto(test::grid(w), newRow, 6, "2");
    QVERIFY(f_->prompts.entries().isEmpty());
    // Still the seeded record alone: both values exist only in the grid so far.
    QCOMPARE(f_->count("SELECT count(*) FROM IPZone"), qint64(1));
    QCOMPARE(test::data1(w)->index(newRow, 1).data().toString(), QString("192.168.0.0"));
    f_->prompts.answerYes(1);
    test::moveToRow(test::grid(w), 0);
    QCOMPARE(f_->column("SELECT StartupAddr || ' ' || Type FROM IPZone ORDER BY ID"),
             (QStringList{"10.0.0.0 1", "192.168.0.0 2"}));
    QCOMPARE(f_->prompts.texts(Kind::Question), QStringList{"Commit changes?"});
    QCOMPARE(test::shown(test::data1(w), 1), (QStringList{"10.0.0.0", "192.168.0.0"}));
    // Once the record is stored a fresh row for adding stands after it, so the next one can be
    // entered at once.
    QVERIFY(test::data1(w)->isNewRow(test::data1(w)->rowCount() - 1));
    // No to the question adds nothing.
    f_->prompts.answerNo(1);
    test::typeInto(test::grid(w), test::data1(w)->rowCount() - 1, 1, "172.16.0.0");
    test::moveToRow(test::grid(w), 0);
    QCOMPARE(f_->count("SELECT count(*) FROM IPZone"), qint64(2));
    // After No the typed address must also vanish from the grid, not only stay out of the table.
    QCOMPARE(test::shown(test::data1(w), 1), (QStringList{"10.0.0.0", "192.168.0.0"}));
  }

  // The two lengths lie on either side of the limit: a record source of 50 characters is still
  // used as the title, one of 51 is replaced by SQL Statement.
  void captionRule_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("isLong");
    QTest::newRow("50") << 50 << false;
    QTest::newRow("51") << 51 << true;
  }
  void captionRule() {
    QFETCH(int, length);
    QFETCH(bool, isLong);
    // A view whose name is the letter v repeated gives a real record source of exactly the wanted
    // length, so the window loads and only its title differs.
    const QString name = QString("v").repeated(length);
    f_->db.exec("CREATE VIEW " + name + " AS SELECT * FROM emails");
    struct Member : GridWindow {
      explicit Member(GridDesign s) : GridWindow(std::move(s)) { Load(); }
    };
    GridDesign design = EmailAddr::design();
    design.recordSource = name;
    Member w(design);
    QVERIFY(!w.loadFailed());
    QCOMPARE(w.windowTitle(), isLong ? QString("SQL Statement") : name);
    // Only the title depends on the length; the rows of the view are read in both cases.
    QCOMPARE(test::shown(test::data1(w), 1).size(), 4);
  }

  // The grid area follows the window's size, except while the window is minimised or too low to
  // leave room for it; then it keeps the size it last had.
  void resizeFitsGridUnlessMinimised() {
    UserData w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QWidget* area = test::child<QWidget>(w, "gridArea");
    QWidget* buttons = test::child<QWidget>(w, "picButtons");
    // The grid takes the height between the button bar and the data bar's
    // strip, the 425 twips the design leaves under the grid.
    auto expected = [&w, buttons] { return w.height() - buttons->height() - ui::px(425); };
    w.resize(500, 400);
    // A resize may take effect only after events have been handled, so the height is waited for.
    // The lambda computes the expected value anew from the window's current height at each try.
    QTRY_COMPARE(area->height(), expected());
    QCOMPARE(area->width(), w.width());
    QCOMPARE(area->y(), buttons->height());
    const int kept = area->height();
    w.setWindowState(Qt::WindowMinimized);
    w.resize(600, 300);
    // The window got a new size while minimised, and the grid must not have followed it.
    QCOMPARE(area->height(), kept);
    w.setWindowState(Qt::WindowNoState);
    w.resize(640, 480);
    QTRY_COMPARE(area->height(), expected());
    // Too small a window leaves the grid as it was.
    const int before = area->height();
    // Lifts the window's minimum size, which could otherwise stop it from getting as low as 20
    // pixels.
    w.setMinimumSize(0, 0);
    // At 96 dpi the 425 twips of the strip alone are about 28 pixels, more than the whole window,
    // so the height left for the grid would be negative.
    w.resize(200, 20);
    QTRY_COMPARE(w.height(), 20);
    QCOMPARE(area->height(), before);
  }

  // The data bar sits beside the grid, not over it: scrolled to the end,
  // the last row lies whole inside the grid's viewport, and no part of the
  // grid (rows or scroll bars) is under the bar.
  void dataBarLeavesRowsUncovered_data() {
    QTest::addColumn<QString>("window");
    for (const char* w : {"UserData", "EmailAddr", "IPData", "TimeData"}) QTest::newRow(w) << w;
  }
  void dataBarLeavesRowsUncovered() {
    QFETCH(QString, window);
    // Fills each of the four tables with 60 more rows, so whichever window the data row names has
    // more than its grid can show at once.
    f_->db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
        " INSERT INTO emails (name) SELECT 'u' || i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
        " INSERT INTO groups (name) SELECT 'u' || i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
        " INSERT INTO IPZone (Type) SELECT 1 FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
        " INSERT INTO timezone (Type) SELECT 1 FROM n;");
    std::unique_ptr<GridWindow> w = open(window);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    DataGrid* grid = test::grid(*w);
    DataSource* data = test::data1(*w);
    while (data->canFetchMore({})) data->fetchMore({});
    // All rows have been fetched by now; before that the bottom would only be the end of the part
    // read so far.
    grid->scrollToBottom();
    QCoreApplication::processEvents();
    QWidget* bar = test::child<QWidget>(*w, "Data1Bar");
    QVERIFY(bar->isVisible());
    // The bar and the grid need not have the same parent, so both rectangles are mapped to the
    // window's coordinates before they are compared.
    const QRect barRect(bar->mapTo(w.get(), QPoint()), bar->size());
    const QRect gridRect(grid->mapTo(w.get(), QPoint()), grid->size());
    QVERIFY2(!gridRect.intersects(barRect),
             qPrintable(QString("grid top %1 bottom %2, bar top %3 bottom %4")
                            .arg(gridRect.top())
                            .arg(gridRect.bottom())
                            .arg(barRect.top())
                            .arg(barRect.bottom())));
    QVERIFY(w->rect().contains(barRect));
    // The last row is the one for adding, as all records are loaded. Only its first cell is
    // checked, because the columns may be wider than the viewport.
    const QRect lastRow = grid->visualRect(data->index(data->rowCount() - 1, 0));
    QVERIFY(grid->viewport()->rect().contains(lastRow));
  }

  // The grid uses the window at any size down to 800x600 and at the designed
  // size: the buttons and the data bar stay inside the window, the grid
  // spans it, scroll bars appear when the rows or columns do not fit, and the
  // last column and row can be scrolled into view. At the designed size the
  // parts are where the design puts them.
  void gridUsesTheWindow_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QSize>("size");  // empty: the designed size
    for (const char* w : {"wide", "UserData", "IPData"}) {
      QTest::addRow("%s, designed size", w) << w << QSize();
      QTest::addRow("%s, 800x600", w) << w << QSize(800, 600);
    }
    // Only the wide grid is also tried in a large window, where the claim that its columns must
    // overflow is no longer made.
    QTest::newRow("wide, 1600x1000") << "wide" << QSize(1600, 1000);
  }
  void gridUsesTheWindow() {
    QFETCH(QString, window);
    QFETCH(QSize, size);
    // Eighty rows in each table, enough to need the vertical scroll bar even in the window 1000
    // pixels high.
    f_->db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80)"
        " INSERT INTO output (Name, TotalFee) SELECT 'u' || i, i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80)"
        " INSERT INTO groups (name) SELECT 'u' || i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80)"
        " INSERT INTO IPZone (Type) SELECT 1 FROM n;");
    // A grid of many columns placed under the bar as the report window's is.
    struct Wide : GridWindow {
      explicit Wide(GridDesign s) : GridWindow(std::move(s)) { Load(); }
    };
    // Sizes and positions are in twips, as in the other designs, and are converted by the ui
    // helpers when compared. This design gives a rectangle for the grid, so the grid starts at 810
    // twips and not directly below the buttons.
    GridDesign wide;
    wide.name = "Wide";
    wide.recordSource = "Output";
    wide.size = QSize(6285, 4710);
    wide.data1 = QRect(2160, 1800, 2940, 345);
    wide.grid = QRect(0, 810, 9345, 3285);
    wide.closeTop = 15;
    std::unique_ptr<GridWindow> w = window == "wide" ? std::make_unique<Wide>(wide) : open(window);
    const GridDesign& design = w->gridDesign();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // An empty QSize is not valid, so those rows leave the window at the size it opened with.
    if (size.isValid()) w->resize(size);
    QTRY_COMPARE(
        w->size(),
        size.isValid() ? size : ui::rectTw(0, 0, design.size.width(), design.size.height()).size());
    QCoreApplication::processEvents();
    const QRect inside = w->rect();
    // Gives a widget's rectangle in window coordinates, whatever its parent is, so parts from
    // different containers can be compared.
    auto at = [&w](QWidget* c) { return QRect(c->mapTo(w.get(), QPoint()), c->size()); };

    const int close = design.closeTop;
    // The first three buttons stand edge to edge, starting at 0, 1462 and 2924 twips. The third
    // ends at 4386, so the close button at 4398 has a gap of 12 before it, and it alone takes its
    // top from the design. The same places are expected at every window size.
    const QList<QPair<const char*, QRect>> buttons{
        {"cmdRefresh", ui::rectTw(0, 0, 1462, 330)},
        {"cmdSort", ui::rectTw(1462, 0, 1462, 330)},
        {"cmdFilter", ui::rectTw(2924, 0, 1462, 330)},
        {"cmdClose", ui::rectTw(4398, close, 1437, 330)}};
    for (const auto& [name, designed] : buttons) {
      QPushButton* b = test::button(*w, name);
      QVERIFY2(b->isVisible() && inside.contains(at(b)), name);
      QCOMPARE(at(b), designed);
    }
    QWidget* bar = test::child<QWidget>(*w, "Data1Bar");
    QVERIFY(bar->isVisible() && inside.contains(at(bar)));
    // Only the bar's left edge and size are fixed by the design. Its height in the window is not
    // compared, since that moves with the window's lower edge.
    QCOMPARE(at(bar).x(), ui::px(design.data1.x()));
    QCOMPARE(at(bar).size(), ui::rectTw(0, 0, design.data1.width(), design.data1.height()).size());

    QWidget* area = test::child<QWidget>(*w, "gridArea");
    // A design without a grid rectangle has its grid begin at 330 twips, just under the buttons.
    const int top = ui::px(design.grid ? design.grid->y() : 330);
    // The grid spans the full width and ends 425 twips above the lower edge, so a taller window
    // gives all its extra height to the grid.
    QCOMPARE(at(area), QRect(0, top, w->width(), w->height() - top - ui::px(425)));
    DataGrid* grid = test::grid(*w);
    QVERIFY(!at(grid).intersects(at(bar)));

    DataSource* data = test::data1(*w);
    while (data->canFetchMore({})) data->fetchMore({});
    QVERIFY(grid->verticalScrollBar()->isVisible());
    // The horizontal scroll bar must be there exactly when the columns together are wider than the
    // viewport, so it is checked both ways.
    const bool wider = grid->horizontalHeader()->length() > grid->viewport()->width();
    QCOMPARE(grid->horizontalScrollBar()->isVisible(), wider);
    // An empty QSize has the width -1, so the designed size counts as narrow here along with
    // 800x600.
    if (window == "wide" && size.width() < 1600) QVERIFY(wider);
    // The far corner needs scrolling in both directions, so one cell proves that the last row and
    // the last column can be reached.
    const QModelIndex corner = data->index(data->rowCount() - 1, data->columnCount() - 1);
    grid->scrollTo(corner);
    QCoreApplication::processEvents();
    QVERIFY(grid->viewport()->rect().contains(grid->visualRect(corner)));
    // A cell whole inside the viewport is only visible if the viewport itself is inside the
    // window.
    QVERIFY(inside.contains(
        QRect(grid->viewport()->mapTo(w.get(), QPoint()), grid->viewport()->size())));
  }

  // A database that cannot be read gives one report, and the window then stays closed: show() does
  // not bring it up and exec() returns Rejected at once instead of waiting for the operator.
  void loadFailureReportsAndCloses() {
    // The old fixture is dropped first. Assigning alone would build the new one while the old
    // still exists, and the two would overlap.
    f_.reset();
    f_ = std::make_unique<test::GridFixture>();
    // The connection must be closed before its file is overwritten with plain text.
    f_->db.close();
    test::TestEnv::writeBytes(f_->env.databasePath(), "not a database at all, just text");
    // SQLite's write-ahead files belong to the old database. They are removed so that the text is
    // all that is found on opening.
    QFile::remove(f_->env.databasePath() + "-wal");
    QFile::remove(f_->env.databasePath() + "-shm");
    TimeData w;
    QVERIFY(w.loadFailed());
    w.show();
    QVERIFY(!w.isVisible());
    QCOMPARE(w.exec(), int(QDialog::Rejected));
    const QStringList messages = f_->prompts.texts(Kind::Message);
    QCOMPARE(messages.size(), 1);
    // 26 is SQLITE_NOTADB, SQLite's code for a file that is not a database.
    QVERIFY2(messages[0].startsWith("Error:26 "), qPrintable(messages[0]));
  }

  // The grid opens at once over a large table and reads more as it scrolls.
  void largeTableFetchesLazily() {
    f_->db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)"
        " INSERT INTO emails (name, email) SELECT 'u' || i, 'e' FROM n");
    EmailAddr w;
    // Right after opening only a part of the 20004 rows is loaded, and the model says there is
    // more to fetch.
    QVERIFY(test::data1(w)->rowCount() < 1000);
    QVERIFY(test::data1(w)->canFetchMore({}));
    // The row for adding comes only after the last record, so while rows are still to be fetched
    // the last loaded row is an ordinary record.
    QVERIFY(!test::data1(w)->isNewRow(test::data1(w)->rowCount() - 1));
    while (test::data1(w)->canFetchMore({})) test::data1(w)->fetchMore({});
    // 4 seeded rows and 20000 new ones, plus the row for adding, whose index is therefore 20004
    // when counting from 0.
    QCOMPARE(test::data1(w)->rowCount(), 20004 + 1);
    QVERIFY(test::data1(w)->isNewRow(20004));
  }

 private:
  // Turns the window name of a data row into the window, owned by the caller. A name other than
  // the first three gives TimeData. Call it after the tables have been filled, since the window
  // loads its rows while it is being built.
  std::unique_ptr<GridWindow> open(const QString& name) {
    if (name == "UserData") return std::make_unique<UserData>();
    if (name == "EmailAddr") return std::make_unique<EmailAddr>();
    if (name == "IPData") return std::make_unique<IPData>();
    return std::make_unique<TimeData>();
  }

  // Owns the database and the scripted prompter of the current run; init fills it and cleanup
  // empties it.
  std::unique_ptr<test::GridFixture> f_;
};

// Supplies main with a QApplication, which widgets need. The moc output is included below because
// the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TestGridWindows)
#include "tst_gridwindows.moc"
