/*
 * A push button with a menu of four actions: the whole bill or each member's own, to a printer or
 * to a PDF file. Both paths first fetch the bills through the callback, then ask where they should
 * go, and only then hand them to BillPage. An empty list or a cancelled dialog ends the action
 * silently; a failed output is reported in a box.
 */
#include "gui/mail/BillPrint.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>

#include "gui/ui/Modal.h"
#include "gui/ui/SaveDialog.h"
#include "mail/BillPage.h"
#include "store/Prompter.h"

namespace qiv {

namespace {

// Where the next PDF starts: the folder of the last one.
QString& pdfFolder() {
  // Lives as long as the program and is shared by all the buttons, so the folder is remembered
  // when the report window is opened again. It is not stored between runs.
  static QString folder = QDir::homePath();
  return folder;
}

QString title(bool each) { return each ? QStringLiteral("每人单独账单") : QStringLiteral("账单"); }

}  // namespace

// The save dialog is held by reference and must outlive this button; the callback is moved in and
// called anew for each action.
BillPrint::BillPrint(QWidget* parent, ui::SaveDialog& save, Bills bills)
    : QPushButton(QStringLiteral("打印"), parent), save_(save), bills_(std::move(bills)) {
  setObjectName(QStringLiteral("Print"));
  setToolTip(QStringLiteral("打印账单，或把账单存为 PDF 文件"));
  // Keeps Enter in the surrounding dialog from opening the menu when another button is meant.
  setAutoDefault(false);
  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("PrintMenu"));
  const struct {
    const char* name;
    QString text;
    bool each;
    bool pdf;
  } items[] = {
      {"PrintBill", QStringLiteral("打印账单…"), false, false},
      {"PrintEach", QStringLiteral("打印每人单独账单…"), true, false},
      {"PdfBill", QStringLiteral("账单存为 PDF…"), false, true},
      {"PdfEach", QStringLiteral("每人单独账单存为 PDF…"), true, true},
  };
  for (const auto& item : items) {
    QAction* a = menu_->addAction(item.text);
    a->setObjectName(QLatin1String(item.name));
    // Copied because the lambdas run long after the constructor's table of items is gone.
    const bool each = item.each;
    if (item.pdf) {
      connect(a, &QAction::triggered, this, [this, each] { savePdf(each); });
    } else {
      connect(a, &QAction::triggered, this, [this, each] { print(each); });
    }
  }
  setMenu(menu_);
}

void BillPrint::print(bool each) {
  // Fetched before the print dialog opens, so with nothing to print the operator is not asked for
  // a printer.
  const QStringList bills = bills_(each);
  if (bills.isEmpty()) return;
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(title(each));
  // Set before the dialog is built on this printer, so landscape is what it starts from.
  printer.setPageOrientation(QPageLayout::Landscape);
  QPrintDialog dialog(&printer, window());
  dialog.setObjectName(QStringLiteral("PrintDialog"));
  dialog.setWindowTitle(QStringLiteral("打印") + title(each));
  if (ui::runModal(dialog) != QDialog::Accepted) return;
  if (!BillPage::paint(printer, bills)) {
    prompter().message(QStringLiteral("无法打印：打印机没有接受这份%1。").arg(title(each)),
                       QStringLiteral("错误"), Prompter::Icon::Exclamation);
  }
}

void BillPrint::savePdf(bool each) {
  const QStringList bills = bills_(each);
  if (bills.isEmpty()) return;
  const auto choice =
      save_.ask(window(), {title(each) + QStringLiteral("存为 PDF"),
                           pdfFolder(),
                           each ? QStringLiteral("bills.pdf") : QStringLiteral("bill.pdf"),
                           {QStringLiteral("PDF 文件 (*.pdf)")}});
  if (!choice || choice->path.isEmpty()) return;
  QString why;
  if (!BillPage::writePdf(choice->path, bills, title(each), &why)) {
    prompter().message(
        QStringLiteral("无法写入文件 %1：%2").arg(QDir::toNativeSeparators(choice->path), why),
        QStringLiteral("错误"), Prompter::Icon::Exclamation);
    return;
  }
  // Moved only after a successful write: a folder that could not be written to does not become the
  // next starting point.
  pdfFolder() = QFileInfo(choice->path).absolutePath();
  prompter().message(QStringLiteral("已存为 %1").arg(QDir::toNativeSeparators(choice->path)),
                     QStringLiteral("请注意"), Prompter::Icon::Information);
}

}  // namespace qiv
