// The bill on paper: 打印 of the report window (the print dialog and the
// PDF file) and qivctl report --pdf, read back with poppler's pdftotext.
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "gui/mail/UserMail.h"
#include "gui/ui/Modal.h"
#include "mail/BillPage.h"
#include "mail/BillText.h"
#include "mail/MemberBill.h"
#include "store/Database.h"
#include "store/Recordset.h"
#include "store/Settings.h"
#include "tests/support/ProcessRun.h"
#include "tests/support/ReportServices.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestEnv.h"
#include "tests/support/Widgets.h"

using namespace qiv;

namespace {

// One word of a PDF page as pdftotext -bbox finds it.
struct Word {
  double x;
  double y;
  QString text;
};

QString pdftotext(const QStringList& args) {
  const test::ProcessResult r = test::runProcess(QStringLiteral("pdftotext"), args);
  if (r.status != 0) qWarning("pdftotext %s: %s", qPrintable(args.join(' ')), qPrintable(r.err));
  // The shared glyphs of the CJK font come back as their compatibility
  // forms (⽹ for 网); NFKC gives the characters the bill holds.
  return r.out.normalized(QString::NormalizationForm_KC);
}

QStringList pages(const QString& pdf) {
  QStringList out = pdftotext({"-layout", pdf, "-"}).split(u'\f');
  if (!out.isEmpty() && out.last().trimmed().isEmpty()) out.removeLast();
  return out;
}

QList<Word> words(const QString& pdf, int page) {
  const QString html =
      pdftotext({"-bbox", "-f", QString::number(page), "-l", QString::number(page), pdf, "-"});
  static const QRegularExpression word(
      QStringLiteral(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)"[^>]*>([^<]*)</word>)re"));
  QList<Word> out;
  for (auto it = word.globalMatch(html); it.hasNext();) {
    const auto m = it.next();
    QString t = m.captured(3);
    t.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">");
    out.append({m.captured(1).toDouble(), m.captured(2).toDouble(), t});
  }
  return out;
}

// The words of a bill with the cell each starts at, line by line.
QList<QPair<int, QString>> cellsOf(const QString& bill, QList<int>* lineOf) {
  QList<QPair<int, QString>> out;
  const QStringList lines = BillPage::lines(bill);
  for (int l = 0; l < lines.size(); ++l) {
    int cell = 0;
    QString word;
    int start = 0;
    for (char32_t c : lines[l].toUcs4()) {
      if (c == U' ') {
        if (!word.isEmpty()) out.append({start, word}), lineOf->append(l);
        word.clear();
        ++cell;
        continue;
      }
      if (word.isEmpty()) start = cell;
      word += QString::fromUcs4(&c, 1);
      cell += BillPage::cells(c);
    }
    if (!word.isEmpty()) out.append({start, word}), lineOf->append(l);
  }
  return out;
}

// Every word of the bill on the page, in order, at the left edge of its
// cells: one cell width for every character of the Latin script, two for a
// Chinese one, whatever the line holds before it.
void checkSetInCells(const QString& pdf, int page, const QString& bill) {
  QList<int> lineOf;
  const auto expected = cellsOf(bill, &lineOf);
  // pdftotext gives the words in blocks of its own; the page's order is
  // line by line, left to right.
  QList<Word> found = words(pdf, page);
  std::stable_sort(found.begin(), found.end(), [](const Word& a, const Word& b) {
    return qRound(a.y * 10) != qRound(b.y * 10) ? a.y < b.y : a.x < b.x;
  });
  QCOMPARE(found.size(), expected.size());
  // The left edge and the cell width from the first line's first two words.
  int a = 0, b = 1;
  while (b < expected.size() && expected[b].first == expected[a].first) ++b;
  QVERIFY(b < expected.size());
  const double cell = (found[b].x - found[a].x) / double(expected[b].first - expected[a].first);
  const double left = found[a].x - cell * expected[a].first;
  QVERIFY(cell > 1);
  for (int i = 0; i < expected.size(); ++i) {
    QCOMPARE(found[i].text, expected[i].second);
    QVERIFY2(qAbs(found[i].x - (left + cell * expected[i].first)) < 0.2,
             qPrintable(QString("%1 at x %2, cell %3")
                            .arg(found[i].text)
                            .arg(found[i].x)
                            .arg(expected[i].first)));
    // Words of one line on one baseline.
    if (i > 0 && lineOf[i] == lineOf[i - 1]) QCOMPARE(found[i].y, found[i - 1].y);
  }
}

}  // namespace

class TstBillPdf : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
      QSKIP("pdftotext (poppler-utils) is not installed");
  }
  void init() {
    env_ = std::make_unique<test::TestEnv>();
    WriteSetting("qiv", "system", "T1", "ACME 网络中心");
    WriteSetting("qiv", "system", "sep", "\\t");
    WriteSetting("qiv", "system", "n", "\\n");
    WriteSetting("qiv", "system", "title", "%T1%%n%%sdate%%sep%%edate%");
    WriteSetting("qiv", "startup", "date", "2024-03-01");
    WriteSetting("qiv", "end", "date", "2024-03-31");
    Database db = Database::open(env_->databasePath());
    db.exec(
        "INSERT INTO output (GroupName, Name, FreeSent, FreeRecvd, FreeConnect, CheapSent,"
        " CheapRecvd, CheapConnect, ExpensiveSent, ExpensiveRecvd, ExpensiveConnect,"
        " TotalSent, TotalRecvd, TotalConnect, TotalFee) VALUES"
        " ('教务处', 'Alice', 10, 20, 30000, 0, 0, 0, 5, 6, 7000, 15, 26, 37000, 12.5),"
        " ('网络中心', '张三', 1, 2, 3, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0.25),"
        " (NULL, 'carol', 0, 0, 0, 100, 200, 300, 0, 0, 0, 100, 200, 300, 3.5);");
    ui::setModalHook(nullptr);
  }
  void cleanup() {
    ui::setModalHook(nullptr);
    env_.reset();
  }

  // The whole bill as the window saves it and as it prints it, and every
  // member's own bill on pages of their own, set in cells.
  void windowPrintsAndSaves_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("each");
    QTest::newRow("bill as PDF") << "PdfBill" << false;
    QTest::newRow("each member's bill as PDF") << "PdfEach" << true;
    QTest::newRow("bill printed") << "PrintBill" << false;
    QTest::newRow("each member's bill printed") << "PrintEach" << true;
  }
  void windowPrintsAndSaves() {
    QFETCH(QString, action);
    QFETCH(bool, each);
    QTemporaryDir out;
    const QString pdf = out.filePath("bill.pdf");
    test::ScriptedPrompter prompter;
    test::TestReportServices services;
    services.scripted.answer(pdf);
    // The print dialog answered as a person who prints to a file.
    ui::setModalHook([&](QDialog& d) {
      auto* dialog = qobject_cast<QPrintDialog*>(&d);
      if (!dialog) return int(QDialog::Rejected);
      dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
      dialog->printer()->setOutputFileName(pdf);
      return int(QDialog::Accepted);
    });
    UserMail w(services.services());
    QTest::mouseClick(test::child<QPushButton>(w, "Send"), Qt::LeftButton);
    auto* print = test::child<QPushButton>(w, "Print");
    QCOMPARE(print->text(), QString("打印"));
    test::child<QAction>(print->menu(), action.toLatin1().constData())->trigger();

    QStringList bills;
    {
      Database db = Database::open(env_->databasePath());
      Recordset rs(db, "Output", RecordsetType::Dynaset);
      if (each) {
        for (qint64 no : {1, 2, 3}) bills << memberBill(rs, no);
      } else {
        bills << generateBillText(rs);
      }
    }
    const QStringList got = pages(pdf);
    QCOMPARE(got.size(), bills.size());
    for (int p = 0; p < bills.size(); ++p) checkSetInCells(pdf, p + 1, bills[p]);
    if (each) {
      QVERIFY(got[1].contains("张三") && !got[1].contains("alice") && !got[1].contains("carol"));
    } else {
      QVERIFY(got[0].contains("网络中心") && got[0].contains("张三") && got[0].contains("Total"));
    }
    if (action.startsWith("Pdf")) {
      QCOMPARE(prompter.texts(), QStringList{"已存为 " + QDir::toNativeSeparators(pdf)});
      QCOMPARE(services.scripted.requests.value(0).filters, QStringList{"PDF 文件 (*.pdf)"});
    } else {
      QVERIFY(prompter.entries().isEmpty());
      QCOMPARE(services.scripted.requests.size(), 0);
    }
  }

  // Nothing to print says so; a file that cannot be written is named; an
  // edited bill is printed as edited.
  void windowTellsWhatItCannotPrint() {
    QTemporaryDir out;
    test::ScriptedPrompter prompter;
    test::TestReportServices services;
    UserMail w(services.services());
    auto* print = test::child<QPushButton>(w, "Print");
    test::child<QAction>(print->menu(), "PdfBill")->trigger();
    QCOMPARE(prompter.texts(), QStringList{"还没有账单内容，请先按“生成Email”。"});
    QCOMPARE(services.scripted.requests.size(), 0);

    prompter.clear();
    QTest::mouseClick(test::child<QPushButton>(w, "Send"), Qt::LeftButton);
    test::child<QPlainTextEdit>(w, "Text1")->setPlainText("改过的账单\n1  张三  9");
    const QString blocked = out.filePath("no-such-folder/bill.pdf");
    services.scripted.answer(blocked);
    test::child<QAction>(print->menu(), "PdfBill")->trigger();
    QCOMPARE(prompter.entries().size(), 1);
    QVERIFY(prompter.texts()[0].startsWith("无法写入文件 " + QDir::toNativeSeparators(blocked)));
    QCOMPARE(prompter.entries()[0].caption, QString("错误"));

    const QString pdf = out.filePath("edited.pdf");
    services.scripted.answer(pdf);
    test::child<QAction>(print->menu(), "PdfBill")->trigger();
    checkSetInCells(pdf, 1, "改过的账单\r\n1  张三  9");
  }

  // A line wider than the page at the smallest size goes on in the next
  // line; a bill longer than a page goes on on the next page.
  void nothingIsCutOff() {
    QTemporaryDir out;
    const QString pdf = out.filePath("long.pdf");
    QString wide;
    for (int i = 0; i < 60; ++i) wide += QString("%1张").arg(i, 4, 10, QChar('0'));
    QStringList lines{wide};
    for (int i = 0; i < 120; ++i) lines << QString("line %1").arg(i);
    QString why;
    QVERIFY2(BillPage::writePdf(pdf, {lines.join("\r\n")}, "t", &why), qPrintable(why));
    const QStringList got = pages(pdf);
    QVERIFY(got.size() >= 2);
    QString all = got.join(QString());
    all.remove(QRegularExpression("\\s"));
    QVERIFY2(all.startsWith(wide + "line0line1"), qPrintable(all.left(400)));
    QVERIFY(all.endsWith("line119"));
  }

  // qivctl report --pdf writes the pages the window saves, whole or for one
  // member, and says what went wrong.
  void qivctlWritesTheSamePdf_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<qint64>("member");  // 0: the whole bill
    QTest::newRow("whole bill") << QStringList{} << qint64(0);
    QTest::newRow("one member") << QStringList{"--each", "张三"} << qint64(2);
  }
  void qivctlWritesTheSamePdf() {
    QFETCH(QStringList, args);
    QFETCH(qint64, member);
    QTemporaryDir out;
    const QString pdf = out.filePath("cli.pdf");
    // No display is needed.
    qunsetenv("DISPLAY");
    const auto r = test::runProcess(QIVCTL_PATH, QStringList{"report", "--pdf", pdf} + args);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QCOMPARE(r.out, QString());
    QString bill;
    {
      Database db = Database::open(env_->databasePath());
      Recordset rs(db, "Output", RecordsetType::Dynaset);
      bill = member ? memberBill(rs, member) : generateBillText(rs);
    }
    QCOMPARE(pages(pdf).size(), 1);
    checkSetInCells(pdf, 1, bill);

    const auto bad = test::runProcess(
        QIVCTL_PATH, QStringList{"report", "--pdf", out.filePath("none/x.pdf")} + args);
    QCOMPARE(bad.status, 1);
    QVERIFY2(bad.err.contains("无法写入 " + out.filePath("none/x.pdf")), qPrintable(bad.err));
  }

 private:
  std::unique_ptr<test::TestEnv> env_;
};

QTEST_MAIN(TstBillPdf)
#include "tst_billpdf.moc"
