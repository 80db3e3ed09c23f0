#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "gui/ui/GridWindow.h"

namespace qiv {

class FrozenColumns;
class MailLauncher;
struct DispatchPlan;
namespace ui {
class SaveDialog;
class UrlOpener;
}  // namespace ui

// What the report window uses of the platform, handed in by the window that
// opens it: the report window starts no process and opens no file dialog or
// browser of its own.
struct ReportServices {
  MailLauncher& mail;      // the senders of 发送Email and of the test message
  ui::SaveDialog& save;    // where 导出 writes
  ui::UrlOpener& browser;  // where 流量报告 opens its page
};

// The report window: the rows of output in a read-only grid, the system
// title, and the bill text that is generated, edited and mailed from here.
// The bill text generation and the mail dispatch walk the recordset of Data1,
// so a sort or filter set here decides the bills and their recipients.
// Its parts keep the object names of the design (Label2, Text1, Send,
// Command1, AboutBox) and of the later additions (MailSetup, EachBill,
// Export).
class UserMail : public GridWindow {
  Q_OBJECT

 public:
  explicit UserMail(const ReportServices& services, QWidget* parent = nullptr);
  static GridDesign design();

 protected:
  void loadMore() override;

 private slots:
  void Send_Click();
  void Command1_Click();
  void AboutBox_Click();
  void MailSetup_Click();
  void EachBill_Click(bool checked);
  // 导出: the grid as CSV or the bill as text, to a file the person chooses.
  void Export_Click();

 private:
  // Fees, byte counts and times readable in the grid, exact in the tooltip.
  void showFigures();
  // The bill as 发送Email mails it: unedited, exactly as generated; edited,
  // as Text1 holds it with CR LF line ends.
  QString billAsMailed() const;
  // Writes bytes to path whole or not at all; false after telling why.
  bool writeExport(const QString& path, const QByteArray& bytes);
  // The grid's display: No, GroupName and Name (and, when chosen, TotalFee)
  // stay in view; columns empty in every row fold away when chosen. The
  // model, the bill and the export keep every column in its place.
  void addColumnChoices();
  void keepNamesInView();
  void foldEmptyColumns();
  // The preview's line on a filter in force: "按过滤条件 … 只发送给 N/M 人",
  // M being who the unfiltered report would mail. Empty without a filter.
  QString filterNote(const QString& text, bool each, qsizetype recipients);
  // The summary box of a dispatch: an error only when a bill failed.
  static void tellDispatchEnded(const DispatchPlan& plan);

  ReportServices services_;
  QLabel* Label2;
  QPlainTextEdit* Text1;
  QPushButton* Send;
  QPushButton* Command1;
  QPushButton* AboutBox;
  QPushButton* MailSetup;       // 邮件设置
  QCheckBox* EachBill;          // 每人单独账单
  QPushButton* Export;          // 导出
  QCheckBox* FeeBesideNames;    // 费用列靠前
  QCheckBox* FoldEmptyColumns;  // 隐藏全空的列
  FrozenColumns* frozen_;

  // The last generated bill exactly, and as Text1 showed it then: an
  // unedited bill is mailed byte for byte (a lone CR of the heading
  // included), an edited one as Text1 holds it, with CR LF line ends.
  QString generated_;
  QString shownGenerated_;
  bool everGenerated_ = false;
  // 发送Email: usable after a generation, and at once for bills of their own,
  // which do not come from Text1.
  void enableSend();
  // What 打印 prints: the bill as mailed, or each listed member's own bill;
  // nothing, after telling why, when there is none.
  QStringList billsToPrint(bool each);
};

}  // namespace qiv
