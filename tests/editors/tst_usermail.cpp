#include <sqlite3.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <optional>

#include "gui/mail/AboutFrm.h"
#include "gui/mail/UserMail.h"
#include "gui/ui/Modal.h"
#include "gui/ui/QueryProgress.h"
#include "gui/ui/Twips.h"
#include "postmail/UsageText.h"
#include "store/QueryClock.h"
#include "store/RowCursor.h"
#include "store/Settings.h"
#include "tests/editors/GridFixture.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/ProcessRun.h"
#include "tests/support/ReportServices.h"
#include "tests/support/Widgets.h"

using namespace qiv;
using Kind = test::ScriptedPrompter::Kind;

namespace {

QByteArray readFile(const QString& path) {
  QFile f(path);
  // The marker makes a missing file show up in a failed comparison, where an empty result could
  // pass for an empty file.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read>");
}

}  // namespace

class TestUserMail : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    f_ = std::make_unique<test::GridFixture>();
    // TotalSent rises wang, zhao, li and TotalFee rises li, wang, zhao, so filters and sorts on
    // them can be told apart from insertion order. The row for zhao has no group.
    f_->db.exec(
        "INSERT INTO output (GroupName, Name, TotalSent, TotalFee) VALUES"
        " ('教师', 'wang', 100, 1.5), ('学生', 'li', 300, 0.25), (NULL, 'zhao', 200, 3)");
  }
  void cleanup() {
    // A hook refers to locals of the test that set it, so it must not outlive that test.
    ui::setModalHook(nullptr);
    f_.reset();
  }

  void opensAsDesigned_data() {
    QTest::addColumn<QString>("title");
    QTest::newRow("title set") << "校园网计费";
    QTest::newRow("no title") << "";
  }
  void opensAsDesigned() {
    QFETCH(QString, title);
    // The title is stored before the window is built; the other data row leaves it unset and
    // expects an empty label.
    if (!title.isEmpty()) WriteSetting("qiv", "system", "T1", title);
    UserMail w(test::reportServices());
    QVERIFY(!w.loadFailed());
    QCOMPARE(w.windowTitle(), QString("Output"));
    QCOMPARE(test::child<QLabel>(w, "Label2")->text(), title);
    QVERIFY(w.windowState() & Qt::WindowMaximized);
    // There is no bill yet, so sending starts disabled.
    QVERIFY(!test::child<QPushButton>(w, "Command1")->isEnabled());
    QVERIFY(test::child<QPushButton>(w, "Send")->isEnabled());
    // The object names and captions differ: Send makes the bill text and Command1 is the button
    // for mailing it.
    QCOMPARE(test::child<QPushButton>(w, "Send")->text(), QString("生成Email"));
    QCOMPARE(test::child<QPushButton>(w, "Command1")->text(), QString("发送Email"));
    QCOMPARE(test::child<QPushButton>(w, "AboutBox")->text(), QString("关于Email"));
    QVERIFY(test::child<QPlainTextEdit>(w, "Text1")->toPlainText().isEmpty());
    QVERIFY(test::child<QPlainTextEdit>(w, "Text1")->toolTip().startsWith("这里是Email内容"));
    QCOMPARE(test::button(w, "cmdClose")->y(), test::button(w, "cmdSort")->y() + ui::px(15));
    QStringList headers;
    for (int c = 0; c < test::data1(w)->columnCount(); ++c) {
      headers.append(test::data1(w)->headerData(c, Qt::Horizontal).toString());
    }
    QCOMPARE(headers, (QStringList{"No", "GroupName", "Name", "FreeSent", "FreeRecvd",
                                   "FreeConnect", "CheapSent", "CheapRecvd", "CheapConnect",
                                   "ExpensiveSent", "ExpensiveRecvd", "ExpensiveConnect",
                                   "TotalSent", "TotalRecvd", "TotalConnect", "TotalFee", "Note"}));
    QCOMPARE(test::shown(test::data1(w), 2), (QStringList{"wang", "li", "zhao"}));
    for (const char* name : {"Data1", "grdDataGrid", "Text1", "Send", "Command1", "AboutBox",
                             "Label2", "cmdRefresh", "cmdSort", "cmdFilter", "cmdClose"}) {
      QVERIFY2(w.findChild<QObject*>(name), name);
    }
    // Opening the window must not ask or report anything.
    QVERIFY(f_->prompts.entries().isEmpty());
  }

  // What a person reads in a cell and in its tooltip: fees with two
  // decimals, never in exponent form; bytes and times in readable units with
  // the exact number in the tooltip; the bill keeps its plain figures.
  void figuresReadable_data() {
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");  // empty: no tooltip
    QTest::newRow("fee, large") << "TotalFee"
                                << "1558640.00"
                                << "1558640";
    // 1536 / 1024 = 1.5, shown with two decimals.
    QTest::newRow("bytes, KiB") << "CheapSent"
                                << "1.50 KiB"
                                << "1536 字节";
    // 3221225472 is 3 x 1024 x 1024 x 1024.
    QTest::newRow("bytes, GiB") << "TotalRecvd"
                                << "3.00 GiB"
                                << "3221225472 字节";
    // One below 1024, so it stays in bytes and has no decimals.
    QTest::newRow("bytes, small") << "TotalSent"
                                  << "1023 B"
                                  << "1023 字节";
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds.
    QTest::newRow("time") << "TotalConnect"
                          << "1:02:03"
                          << "3723000 毫秒";
    // 100000 seconds are 27 hours, 46 minutes and 40 seconds; the hours run past 24 and do not
    // turn into days.
    QTest::newRow("time, beyond a day") << "FreeConnect"
                                        << "27:46:40"
                                        << "100000000 毫秒";
    QTest::newRow("name") << "Name"
                          << "big"
                          << "";
  }
  void figuresReadable() {
    QFETCH(QString, column);
    QFETCH(QString, text);
    QFETCH(QString, tip);
    f_->db.exec("DELETE FROM output");
    f_->db.exec(
        "INSERT INTO output (Name, CheapSent, TotalSent, TotalRecvd, TotalConnect, FreeConnect,"
        " TotalFee) VALUES ('big', 1536, 1023, 3221225472, 3723000, 100000000, 1558640),"
        " ('small', 0, 0, 0, 0, 0, 1558640.125)");
    UserMail w(test::reportServices());
    // The window opens maximised; clearing that state lets the size below take effect.
    w.setWindowState(Qt::WindowNoState);
    w.resize(800, 600);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DataGrid* grid = test::grid(w);
    // The column is found by its heading and the search has no end of its own, so each data row
    // must name a real heading.
    int c = 0;
    while (test::data1(w)->headerData(c, Qt::Horizontal).toString() != column) ++c;
    const QModelIndex cell = grid->model()->index(0, c);
    auto* d = qobject_cast<QStyledItemDelegate*>(grid->itemDelegateForIndex(cell));
    QVERIFY(d);
    // The model gives the stored value and the delegate turns it into the text a person sees.
    QCOMPARE(d->displayText(cell.data(), grid->locale()), text);

    // The cell has to be in view, or its rectangle would not lie inside the viewport and the
    // tooltip event would miss it.
    grid->scrollTo(cell);
    const QPoint at = grid->visualRect(cell).center();
    // The event is sent directly, so the test need not hover and wait.
    QHelpEvent help(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &help);
    QCOMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), tip);
    // A tooltip left up would be found by the next data row, which may expect none.
    QToolTip::hideText();

    // The fee's exact value is in its tooltip; the bill is unchanged.
    if (column == "TotalFee") {
      const QModelIndex second = grid->model()->index(1, c);
      // 1558640.125 rounds to 1558640.13 in the cell.
      QCOMPARE(d->displayText(second.data(), grid->locale()), QString("1558640.13"));
      test::child<QPushButton>(w, "Send")->click();
      const QString bill = test::child<QPlainTextEdit>(w, "Text1")->toPlainText();
      QVERIFY2(bill.contains("1536") && bill.contains("3221225472") && bill.contains("3723000") &&
                   bill.contains("1558640"),
               qPrintable(bill));
    }
  }

  // 导出 as CSV: UTF-8 with a byte order mark, RFC 4180 quoting, every value
  // exactly as stored, the rows the grid shows; after the mark, the bytes of
  // qivctl output.
  void exportsGridAsCsv() {
    // These rows hold what CSV has to quote: a comma, double quotes and a line break. They also
    // hold a NULL group and fees with fractions.
    f_->db.exec("DELETE FROM output");
    f_->db.exec(
        "INSERT INTO output (GroupName, Name, TotalSent, TotalConnect, TotalFee, Note) VALUES"
        " ('教师', '王, 小明', 1536, 3723000, 1558640.125, 'said \"hi\"'),"
        " (NULL, 'li', 0, 0, 0.1, 'two' || char(13, 10) || 'lines')");
    QTemporaryDir dir;
    test::TestReportServices services;
    // The answers are used in order, one for each export.
    services.scripted.answer(dir.filePath("报表.csv"));
    services.scripted.answer(dir.filePath("filtered.csv"));
    UserMail w(services.services());
    QPushButton* exportButton = test::button(w, "Export");
    QCOMPARE(exportButton->text(), QString("导出"));
    exportButton->click();

    QCOMPARE(services.scripted.requests.size(), 1);
    const ui::SaveDialog::Request& asked = services.scripted.requests[0];
    QCOMPARE(asked.caption, QString("导出"));
    QCOMPARE(asked.fileName, QString("output.csv"));
    QCOMPARE(asked.filters, (QStringList{"表格 (*.csv)", "账单文本 (*.txt)"}));
    const QByteArray csv = readFile(dir.filePath("报表.csv"));
    const QByteArray header =
        "No,GroupName,Name,FreeSent,FreeRecvd,FreeConnect,CheapSent,CheapRecvd,CheapConnect,"
        "ExpensiveSent,ExpensiveRecvd,ExpensiveConnect,TotalSent,TotalRecvd,TotalConnect,"
        "TotalFee,Note\r\n";
    QVERIFY2(csv.startsWith("\xEF\xBB\xBF" + header), csv.left(200).constData());
    // Quotes are doubled inside a quoted field, so said "hi" ends in three of them. NULL becomes
    // an empty field, as in ,,li, and the line break in the note stays inside its quotes.
    for (const QByteArray& field :
         {QByteArray(",教师,\"王, 小明\","), QByteArray(",1536,"), QByteArray(",3723000,"),
          QByteArray(",1558640.125,\"said \"\"hi\"\"\"\r\n"), QByteArray(",,li,"),
          QByteArray(",0.1,\"two\r\nlines\"\r\n")}) {
      QVERIFY2(csv.contains(field), field.constData());
    }
    QVERIFY(csv.endsWith("lines\"\r\n"));
    const test::ProcessResult output = test::runProcess(QIVCTL_PATH, {"output"});
    QCOMPARE(output.status, 0);
    // The first three bytes are the byte order mark, which qivctl does not print.
    QCOMPARE(csv.mid(3), output.outBytes);
    QCOMPARE(f_->prompts.texts(Kind::Message),
             QStringList{"已导出到 " + QDir::toNativeSeparators(dir.filePath("报表.csv"))});

    // Filtered, the file has the rows the grid shows.
    f_->prompts.answerInput(QString("TotalSent > 0"));
    test::button(w, "cmdFilter")->click();
    exportButton->click();
    const QByteArray filtered = readFile(dir.filePath("filtered.csv"));
    // One line end belongs to the headings and one to the remaining row. The note with a line
    // break of its own is in the row for li, which the filter removed.
    QCOMPARE(filtered.count("\r\n"), 2);
    QVERIFY(filtered.contains("王, 小明") && !filtered.contains(",li,"));
    // Every queued answer was used, so both exports asked for a name.
    QVERIFY(services.scripted.drained());
  }

  // 导出 as text: the bill as 发送Email would mail it (UTF-8, CR LF), which
  // unedited is what qivctl report prints; by the name's extension or, with
  // none, by the filter chosen.
  void exportsBillAsText() {
    QTemporaryDir dir;
    test::TestReportServices services;
    // This answer is used up although no bill exists yet: the kind of file depends on the chosen
    // name, so the dialog comes before the check for text.
    services.scripted.answer(dir.filePath("early.txt"));
    // The extension counts in upper case too.
    services.scripted.answer(dir.filePath("bill.TXT"));
    // The name has no extension, so the chosen filter decides; index 1, counted from 0, is the
    // text filter.
    services.scripted.answer(dir.filePath("edited"), 1);
    UserMail w(services.services());
    auto* text = test::child<QPlainTextEdit>(w, "Text1");

    // Nothing to write before the bill is generated.
    test::button(w, "Export")->click();
    QCOMPARE(f_->prompts.texts(Kind::Message), QStringList{"还没有账单内容，请先按“生成Email”。"});
    QVERIFY(!QFile::exists(dir.filePath("early.txt")));

    f_->prompts.clear();
    test::button(w, "Send")->click();
    test::button(w, "Export")->click();
    const test::ProcessResult report = test::runProcess(QIVCTL_PATH, {"report"});
    QCOMPARE(report.status, 0);
    // qivctl makes the bill on its own from the same database, so equal bytes mean that the window
    // and the command agree.
    QCOMPARE(readFile(dir.filePath("bill.TXT")), report.outBytes);
    // The text box holds bare line feeds and the file CR LF, so one side is converted before
    // comparing.
    QCOMPARE(QString::fromUtf8(readFile(dir.filePath("bill.TXT"))).replace("\r\n", "\n"),
             text->toPlainText());

    // The added line exists only in the text box, so the export must take its text from there and
    // not make the bill again.
    text->appendPlainText("备注：三月份");
    test::button(w, "Export")->click();
    QCOMPARE(readFile(dir.filePath("edited")), text->toPlainText().replace("\n", "\r\n").toUtf8());
    QVERIFY(services.scripted.drained());
  }

  // A cancelled dialog writes nothing and says nothing; a path that cannot be
  // written is named in the message, and a file of that name stays as it was.
  void exportRefused_data() {
    QTest::addColumn<QString>("name");   // empty: cancelled
    QTest::addColumn<int>("sizeLimit");  // bytes a file may have (0: any)
    QTest::newRow("cancelled") << "" << 0;
    QTest::newRow("folder missing") << "none/out.csv" << 0;
    QTest::newRow("a folder") << "taken.csv" << 0;
    // The disk fills up half-way: what was written is no export.
    QTest::newRow("disk full") << "out.csv" << 64;
  }
  void exportRefused() {
    QFETCH(QString, name);
    QFETCH(int, sizeLimit);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("taken.csv"));
    test::TestReportServices services;
    const QString path = dir.filePath(name);
    if (name.isEmpty()) {
      services.scripted.cancel();
    } else {
      services.scripted.answer(path);
    }
    UserMail w(services.services());
    {
      std::optional<test::FileSizeLimit> limit;
      if (sizeLimit > 0) limit.emplace(sizeLimit);
      test::button(w, "Export")->click();
    }
    QVERIFY(services.scripted.drained());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"taken.csv"});
    QVERIFY(QFileInfo(dir.filePath("taken.csv")).isDir());
    const QStringList messages = f_->prompts.texts(Kind::Message);
    if (name.isEmpty()) {
      QVERIFY(messages.isEmpty());
    } else {
      QCOMPARE(messages.size(), 1);
      QVERIFY2(messages[0].startsWith("无法写入文件 " + QDir::toNativeSeparators(path) + "："),
               qPrintable(messages[0]));
      QCOMPARE(f_->prompts.entries()[0].caption, QString("错误"));
    }
  }

  // The bills walk the current record set, so they follow the operator's
  // sort and filter.
  void recordsetFollowsSortAndFilter() {
    UserMail w(test::reportServices());
    // li with 300 and zhao with 200 pass, while wang with 100 does not.
    f_->prompts.answerInput(QString("TotalSent > 150"));
    test::button(w, "cmdFilter")->click();
    // Column 15 is TotalFee; 0.25 comes before 3, so li is first.
    test::clickHeader(test::grid(w), 15);
    Recordset& rs = test::data1(w)->recordset();
    QStringList names;
    for (RowCursor row(rs); !row.atEnd(); row.next()) names.append(row.value("name").toString());
    QCOMPARE(names, (QStringList{"li", "zhao"}));
  }

  // The report grid is read-only, as a person finds it: no row for adding,
  // no editor on a double-click, on typing or on F2, the Delete key asks
  // nothing; output stays as it was.
  void gridIsReadOnly() {
    UserMail w(test::reportServices());
    w.setWindowState(Qt::WindowNoState);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    DataGrid* grid = test::grid(w);
    // Three stored rows give three grid rows; a row for adding would make a fourth.
    QCOMPARE(grid->model()->rowCount(), 3);
    for (int r = 0; r < grid->model()->rowCount(); ++r) {
      QVERIFY(grid->model()->headerData(r, Qt::Vertical).toString() != "*");
    }
    // Item views place their editors as children of the viewport, so a visible line edit there
    // means a cell is being edited.
    const auto editorOpen = [&] {
      for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>()) {
        if (e->isVisible()) return true;
      }
      return false;
    };
    const QModelIndex name = grid->model()->index(0, 2);
    grid->scrollTo(name);
    const QPoint at = grid->visualRect(name).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(!editorOpen());
    QTest::keyClicks(grid, "changed");
    QVERIFY(!editorOpen());
    QTest::keyClick(grid, Qt::Key_F2);
    QVERIFY(!editorOpen());
    // The whole row is selected so that Delete has something to act on. Moving down then leaves
    // the row, which would bring out any pending change.
    grid->selectRow(1);
    QTest::keyClick(grid, Qt::Key_Delete);
    QTest::keyClick(grid, Qt::Key_Down);
    // Nothing asked, nothing refused (a double-click on a row is the
    // per-user traffic view's, which has no period to show here).
    QVERIFY(f_->prompts.texts(Kind::Question).isEmpty());
    for (const QString& m : f_->prompts.texts()) QVERIFY2(!m.contains("readonly"), qPrintable(m));
    // The table is read as well as the grid, since either could have changed alone.
    QCOMPARE(f_->column("SELECT Name FROM output ORDER BY No"),
             (QStringList{"wang", "li", "zhao"}));
    QCOMPARE(test::shown(test::data1(w), 2), (QStringList{"wang", "li", "zhao"}));
  }

  // The window's parts follow it: at the designed size each is where the
  // design puts it; at 800x600 (and larger) the grid takes what the parts
  // below it leave, every part is inside the window and none covers another,
  // and the last row's TotalFee is reached by scrolling.
  void partsFollowTheWindow_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("designed size") << QSize(ui::px(9465), ui::px(6735));
    QTest::newRow("800x600") << QSize(800, 600);
    QTest::newRow("1280x1024") << QSize(1280, 1024);
  }
  void partsFollowTheWindow() {
    QFETCH(QSize, size);
    f_->db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
        " INSERT INTO output (Name, TotalSent, TotalFee) SELECT 'u' || i, i * 1000, i FROM n");
    UserMail w(test::reportServices());
    // Every column shown, the empty ones too.
    test::child<QCheckBox>(w, "FoldEmptyColumns")->setChecked(false);
    w.setWindowState(Qt::WindowNoState);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(size);
    QTRY_COMPARE(w.size(), size);
    QApplication::processEvents();
    const auto at = [&](const char* name) {
      auto* c = test::child<QWidget>(w, name);
      return QRect(c->mapTo(&w, QPoint(0, 0)), c->size());
    };
    const QStringList below{"Text1",         "Text1Label", "Send",   "Command1", "AboutBox",
                            "TrafficReport", "MailSetup",  "Export", "EachBill"};
    for (const QString& name : below) {
      QVERIFY2(!at("gridArea").intersects(at(qPrintable(name))), qPrintable(name));
    }
    QVERIFY(!at("Text1").intersects(at("Send")));
    QVERIFY(!at("Text1Label").intersects(at("Send")));
    // Under the grid only the data bar's strip, then the bill text.
    QCOMPARE(at("Text1").top() - at("gridArea").bottom() - 1, ui::px(425));
    if (size == QSize(ui::px(9465), ui::px(6735))) {
      const struct {
        const char* name;
        QRect twips;
      } parts[] = {
          {"Text1", {45, 4125, 9375, 1455}},     {"Text1Label", {45, 5610, 1500, 240}},
          {"Send", {1110, 5850, 1575, 375}},     {"Command1", {3030, 5850, 1575, 375}},
          {"AboutBox", {4950, 5850, 1575, 375}}, {"TrafficReport", {6870, 5850, 1575, 375}},
          {"EachBill", {1110, 6300, 2400, 300}}};
      for (const auto& p : parts) {
        const QRect& t = p.twips;
        QCOMPARE(at(p.name), ui::rectTw(t.x(), t.y(), t.width(), t.height()));
      }
      QCOMPARE(at("Label2").y(), ui::px(390));
      QCOMPARE(at("gridArea").y(), ui::px(810));
      return;
    }
    for (const QString& name : below + QStringList{"Label2", "gridArea", "cmdClose"}) {
      QVERIFY2(w.rect().contains(at(qPrintable(name))), qPrintable(name));
    }
    // The bill text takes the window's width, the parts sit at the bottom.
    QCOMPARE(at("Text1").width(), w.width() - 2 * ui::px(45));
    QVERIFY(w.height() - at("Export").bottom() < ui::px(200));

    DataGrid* grid = test::grid(w);
    int fee = 0;
    while (test::data1(w)->headerData(fee, Qt::Horizontal).toString() != "TotalFee") ++fee;
    const QModelIndex last = grid->model()->index(grid->model()->rowCount() - 1, fee);
    grid->scrollTo(last);
    QVERIFY(grid->horizontalScrollBar()->isVisible() || size.width() > 1000);
    QVERIFY(grid->verticalScrollBar()->isVisible());
    QVERIFY(grid->viewport()->rect().contains(grid->visualRect(last)));
  }

  // Minimised, the window's parts keep their places.
  void minimisedKeepsPlaces() {
    UserMail w(test::reportServices());
    w.setWindowState(Qt::WindowNoState);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(800, 600);
    QTRY_COMPARE(w.size(), QSize(800, 600));
    // The places are noted only after the new size has taken effect.
    const QRect grid = test::child<QWidget>(w, "gridArea")->geometry();
    const QRect text = test::child<QWidget>(w, "Text1")->geometry();
    w.setWindowState(Qt::WindowMinimized);
    // A size change while minimised is what could squeeze the parts, so one is forced here.
    w.resize(500, 400);
    QCOMPARE(test::child<QWidget>(w, "gridArea")->geometry(), grid);
    QCOMPARE(test::child<QWidget>(w, "Text1")->geometry(), text);
  }

  // Only the close button and the close box close the window.
  void escapeKeepsWindowAndText() {
    // A QDialog closes on Escape by default, which would lose a bill typed or edited by hand. This
    // window has to keep the key from doing so.
    UserMail w(test::reportServices());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    test::child<QPlainTextEdit>(w, "Text1")->setFocus();
    QTest::keyClicks(test::child<QPlainTextEdit>(w, "Text1"), "bill");
    // The text box and the grid each get the key, since the widget with the focus sees it first.
    // The casts give the list a single element type.
    for (QWidget* target : {static_cast<QWidget*>(test::child<QPlainTextEdit>(w, "Text1")),
                            static_cast<QWidget*>(test::grid(w))}) {
      QTest::keyClick(target, Qt::Key_Escape);
      QVERIFY(w.isVisible());
    }
    QCOMPARE(test::child<QPlainTextEdit>(w, "Text1")->toPlainText(), QString("bill"));
  }

  void missingDatabaseReportsAndCloses() {
    f_->db.close();
    // The side files go too, so nothing of the old database remains.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      QFile::remove(f_->env.databasePath() + suffix);
    }
    UserMail w(test::reportServices());
    QVERIFY(w.loadFailed());
    // exec must return at once after a failed load; no hook is set here, so a dialog that really
    // opened would block the test.
    QCOMPARE(w.exec(), int(QDialog::Rejected));
    const QStringList messages = f_->prompts.texts(Kind::Message);
    QCOMPARE(messages.size(), 1);
    // The code is SQLITE_CANTOPEN, 14, so the message begins with Error:14.
    QVERIFY2(messages[0].startsWith(QStringLiteral("Error:%1 ").arg(SQLITE_CANTOPEN)),
             qPrintable(messages[0]));
    QCOMPARE(f_->prompts.entries().first().caption, QString("错误"));
    // A read-only data source never creates the file.
    QVERIFY(!QFile::exists(f_->env.databasePath()));
  }

  // Every opening of the About window shows the mail sender's text afresh.
  void aboutShowsUsageTextAfresh() {
    UserMail w(test::reportServices());
    QString expected = postmailUsageText();
    // QPlainTextEdit gives its text back with bare line feeds, so the expected text is brought to
    // the same form.
    expected.replace("\r\n", "\n");
    QStringList seen;
    bool asDesigned = true;
    ui::setModalHook([&](QDialog& d) {
      auto* about = qobject_cast<AboutFrm*>(&d);
      if (!about) return int(QDialog::Rejected);
      seen.append(test::child<QPlainTextEdit>(*about, "Text1")->toPlainText());
      // If the window or its text were kept between openings, the second visit would show these
      // words.
      test::child<QPlainTextEdit>(*about, "Text1")->setPlainText("typed over");
      // The result is gathered here and checked after the clicks, because QVERIFY leaves its
      // function with a plain return and this lambda must return an int.
      asDesigned = asDesigned && about->windowTitle() == "关于Email" &&
                   (about->windowState() & Qt::WindowMaximized) &&
                   !test::child<QPlainTextEdit>(*about, "Text1")->isReadOnly();
      return int(QDialog::Rejected);
    });
    test::child<QPushButton>(w, "AboutBox")->click();
    test::child<QPushButton>(w, "AboutBox")->click();
    QCOMPARE(seen, (QStringList{expected, expected}));
    QVERIFY(asDesigned);
    // Two empty texts would also match, so the expected text must not be empty.
    QVERIFY(!expected.isEmpty());
  }

  // A filter that runs too long is stopped, by the time limit or by the
  // cancel button the window shows while it runs; the grid keeps its rows
  // and the bill stays as it was.
  void slowFilterIsStopped_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("time limit") << false;
    QTest::newRow("cancel button") << true;
  }
  void slowFilterIsStopped() {
    QFETCH(bool, cancel);
    // With the three rows of the fixture this makes 203, which sets the cost of the filter below.
    f_->db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
        " INSERT INTO output (Name, TotalFee) SELECT 'u' || i, i FROM n");
    ui::QueryProgress progress;
    setQueryWaitHook(&progress);
    // In the cancel run the limit is 120 seconds, so only the button can stop the query early; in
    // the other run 1.5 seconds must do it.
    setQueryTimeLimit(cancel ? 120000 : 1500);
    UserMail w(test::reportServices());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QStringList before = test::shown(test::data1(w), 2);

    bool clicked = false;
    // The click on cmdFilter does not return until the query has ended, so the press has to come
    // from a timer that fires while the query waits.
    QTimer press;
    if (cancel) {
      // The operator presses 取消 once the box is up.
      connect(&press, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
          auto* box = qobject_cast<QProgressDialog*>(top);
          if (!box || !box->isVisible()) continue;
          for (QPushButton* b : box->findChildren<QPushButton*>()) {
            // The timer keeps firing, and the flag limits it to one press.
            if (b->text() == QString("取消") && !clicked) {
              QTest::mouseClick(b, Qt::LeftButton);
              clicked = true;
            }
          }
        }
      });
      press.start(100);
    }
    QElapsedTimer took;
    took.start();
    // The subquery joins the table to itself four times, 203 x 203 x 203 x 203 or about 1.7
    // billion combinations, far more than 1.5 seconds allow.
    f_->prompts.answerInput(
        QString("(SELECT count(*) FROM output a, output b, output c, output d) > 0"));
    test::button(w, "cmdFilter")->click();
    press.stop();
    // The limit and hook are put back before the checks, because a failed check leaves the
    // function. The next test would then run with the short limit and a hook pointing to a
    // destroyed object.
    setQueryTimeLimit(kQueryTimeLimitMs);
    setQueryWaitHook(nullptr);

    // 60 seconds is half the limit of the cancel run, so passing here shows that the button ended
    // the query and not the limit.
    QVERIFY2(took.elapsed() < 60000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(clicked, cancel);
    const QStringList messages = f_->prompts.texts(Kind::Message);
    QCOMPARE(messages.size(), 1);
    // 9 is SQLITE_INTERRUPT in both runs; the wording after it tells a cancel from the time limit.
    QVERIFY2(messages[0].startsWith("Error:9 ") && messages[0].contains(cancel ? "取消" : "1.5 秒"),
             qPrintable(messages[0]));
    QCOMPARE(test::shown(test::data1(w), 2), before);
    // The progress box must not stay on screen after the query has ended.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      QVERIFY(!qobject_cast<QProgressDialog*>(top) || !top->isVisible());
    }
  }

  // A heading that would pass 1 MiB is reported; no bill, nothing to send.
  void oversizedHeadingIsReported() {
    // Each setting names the next one 3000 times, so the full heading would have 3000 x 3000 x
    // 3000 characters, 27 billion. A single %a% already gives 9 million, so the limit must act
    // while the text is being expanded and not afterwards.
    WriteSetting("qiv", "system", "title", QString("%a%").repeated(3000));
    WriteSetting("qiv", "system", "a", QString("%b%").repeated(3000));
    WriteSetting("qiv", "system", "b", QString("X").repeated(3000));
    UserMail w(test::reportServices());
    test::child<QPushButton>(w, "Send")->click();
    const QStringList messages = f_->prompts.texts(Kind::Message);
    QCOMPARE(messages.size(), 1);
    // The message has to name the setting at the top and the limit it passed.
    QVERIFY2(messages[0].contains("title") && messages[0].contains("1 MiB"),
             qPrintable(messages[0]));
    QVERIFY(test::child<QPlainTextEdit>(w, "Text1")->toPlainText().isEmpty());
    // Sending stays disabled as it was at the start, because no bill was made.
    QVERIFY(!test::child<QPushButton>(w, "Command1")->isEnabled());
  }

  // At 800x600, scrolled to the right end, No, GroupName and Name are still
  // in view, each row beside its own figures; asked to, TotalFee stands
  // beside them. The data source, the bill and the export keep every column
  // in its place.
  void namesStayInViewWhileScrolling() {
    UserMail w(test::reportServices());
    w.setWindowState(Qt::WindowNoState);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(800, 600);
    QTRY_COMPARE(w.size(), QSize(800, 600));
    DataGrid* grid = test::grid(w);
    auto* frozen = test::child<QTableView>(w, "frozenColumns");
    QVERIFY(frozen->isVisible());
    auto* fee = test::child<QCheckBox>(w, "FeeBesideNames");
    QVERIFY(!fee->isChecked());
    test::child<QCheckBox>(w, "FoldEmptyColumns")->setChecked(false);
    QCoreApplication::processEvents();
    // The keyboard's End goes to the row's last column, and the grid there.
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, 0));
    QElapsedTimer took;
    took.start();
    QTest::keyClick(grid, Qt::Key_End);
    QCoreApplication::processEvents();
    QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(grid->currentIndex().column(), 16);
    QCOMPARE(grid->horizontalScrollBar()->value(), grid->horizontalScrollBar()->maximum());
    QVERIFY(grid->horizontalScrollBar()->value() > 0);
    QCoreApplication::processEvents();
    const auto inView = [frozen, grid](int row, int col) {
      const QRect r = frozen->visualRect(grid->model()->index(row, col));
      return !frozen->isColumnHidden(col) && frozen->viewport()->rect().contains(r);
    };
    for (int col : {0, 1, 2}) QVERIFY2(inView(2, col), qPrintable(QString::number(col)));
    QVERIFY(!inView(0, 15));
    // Each row beside its own figures, scrolled down as well.
    QCOMPARE(frozen->rowAt(0), grid->rowAt(0));
    QCOMPARE(frozen->rowHeight(2), grid->rowHeight(2));
    QCOMPARE(frozen->selectionModel(), grid->selectionModel());

    QTest::mouseClick(fee, Qt::LeftButton);
    QCoreApplication::processEvents();
    QVERIFY(inView(0, 15));
    QCOMPARE(grid->horizontalHeader()->visualIndex(15), 3);
    QStringList headers;
    for (int c = 0; c < test::data1(w)->columnCount(); ++c)
      headers.append(test::data1(w)->headerData(c, Qt::Horizontal).toString());
    QCOMPARE(headers.indexOf("TotalFee"), 15);
    QCOMPARE(headers.size(), 17);
    // A header click in the part that stays sorts as anywhere else.
    QHeaderView* fh = frozen->horizontalHeader();
    QTest::mouseClick(fh->viewport(), Qt::LeftButton, {},
                      QPoint(fh->sectionViewportPosition(2) + 5, fh->height() / 2));
    QCOMPARE(test::shown(test::data1(w), 2), (QStringList{"li", "wang", "zhao"}));
    QCOMPARE(fh->sortIndicatorSection(), 2);
    // The choice is kept for the next window.
    w.close();
    UserMail again(test::reportServices());
    QVERIFY(test::child<QCheckBox>(again, "FeeBesideNames")->isChecked());
  }

  // Columns with nothing in any row (Null or 0) fold away, as long as the
  // operator keeps that choice; a refresh looks again.
  void emptyColumnsFoldAway() {
    f_->db.exec("UPDATE output SET FreeSent = 0");
    {
      UserMail w(test::reportServices());
      DataGrid* grid = test::grid(w);
      auto* fold = test::child<QCheckBox>(w, "FoldEmptyColumns");
      QVERIFY(fold->isChecked());
      for (int col : {3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 16})
        QVERIFY2(grid->isColumnHidden(col), qPrintable(QString::number(col)));
      for (int col : {0, 1, 2, 12, 15})
        QVERIFY2(!grid->isColumnHidden(col), qPrintable(QString::number(col)));
      f_->db.exec("UPDATE output SET CheapRecvd = 5 WHERE Name = 'li'");
      test::button(w, "cmdRefresh")->click();
      QVERIFY(!grid->isColumnHidden(7));
      QTest::mouseClick(fold, Qt::LeftButton);
      for (int col = 0; col < 17; ++col) QVERIFY(!grid->isColumnHidden(col));
      w.close();
    }
    UserMail again(test::reportServices());
    QVERIFY(!test::child<QCheckBox>(again, "FoldEmptyColumns")->isChecked());
    QVERIFY(!test::grid(again)->isColumnHidden(3));
  }

  // Every header shows its whole name; the window comes back at the size
  // the operator left it.
  void headersFitAndSizeRemembered() {
    {
      UserMail w(test::reportServices());
      test::child<QCheckBox>(w, "FoldEmptyColumns")->setChecked(false);
      w.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      QHeaderView* h = test::grid(w)->horizontalHeader();
      for (int c = 0; c < h->count(); ++c) {
        QVERIFY2(h->sectionSize(c) >= h->sectionSizeHint(c),
                 qPrintable(test::data1(w)->headerData(c, Qt::Horizontal).toString()));
      }
      w.setWindowState(Qt::WindowNoState);
      w.resize(900, 640);
      QTRY_COMPARE(w.size(), QSize(900, 640));
      w.close();
    }
    UserMail again(test::reportServices());
    QVERIFY(!(again.windowState() & Qt::WindowMaximized));
    QCOMPARE(again.size(), QSize(900, 640));
  }

 private:
  // Held by pointer so that init can build a new fixture for each test and each data row.
  std::unique_ptr<test::GridFixture> f_;
};

QTEST_MAIN(TestUserMail)
#include "tst_usermail.moc"
