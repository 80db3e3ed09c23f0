#include "gui/mail/UserMail.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <vector>

#include "gui/accounts/ReportAccounts.h"
#include "gui/mail/AboutFrm.h"
#include "gui/mail/BillPrint.h"
#include "gui/mail/MailSetupFrm.h"
#include "gui/traffic/TrafficButton.h"
#include "gui/ui/FrozenColumns.h"
#include "gui/ui/Modal.h"
#include "gui/ui/SaveDialog.h"
#include "gui/ui/Twips.h"
#include "gui/ui/WindowState.h"
#include "mail/BillText.h"
#include "mail/MailDispatch.h"
#include "mail/MailLauncher.h"
#include "mail/MemberBill.h"
#include "mail/ReportCsv.h"
#include "mail/ReportFigures.h"
#include "mail/SentBills.h"
#include "store/DbError.h"
#include "store/Paths.h"
#include "store/Prompter.h"
#include "store/RowCursor.h"
#include "store/Settings.h"
#include "store/WholeFile.h"

namespace qiv {

namespace {

// The room under the grid: from the bill text's designed top (4125 twips) to
// a little under the lowest part (导出, 6675), and the bill text's margins.
constexpr int kRoomTop = 4125;
constexpr int kRoomHeight = 2610;
constexpr int kTextMargin = 45;

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int left) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(QLatin1String(name));
  b->setGeometry(ui::rectTw(left, 5850, 1575, 375));
  b->setAutoDefault(false);
  return b;
}

// The window's parts under the grid, in their designed places: the room
// sits at the bottom of the window's column, under the data bar's strip, so
// it moves with the window's lower edge, and the bill text takes the
// window's width. At the designed size every part is where the design puts
// it. The room sets no minimum width: a narrow window cuts the buttons at
// the right rather than squeezing them.
class BelowGridRoom : public QWidget {
 public:
  // topTw: the designed top of the room (that of the bill text).
  BelowGridRoom(QWidget* parent, int topTw, int heightTw) : QWidget(parent), top_(ui::px(topTw)) {
    setObjectName(QStringLiteral("belowGridRoom"));
    setFixedHeight(ui::px(heightTw));
  }

  // Moves a part of the window into the room, keeping its designed place;
  // a part that stretches keeps its designed right margin instead of its
  // width.
  void take(QWidget* part, int rightMarginTw = -1) {
    QRect r = part->geometry().translated(0, -top_);
    part->setParent(this);
    part->setGeometry(r);
    part->show();
    parts_.push_back({part, r, rightMarginTw < 0 ? -1 : ui::px(rightMarginTw)});
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    for (const Part& p : parts_) {
      QRect r = p.designed;
      if (p.rightMargin >= 0) r.setWidth(std::max(0, width() - r.x() - p.rightMargin));
      p.widget->setGeometry(r);
    }
  }

 private:
  struct Part {
    QWidget* widget;
    QRect designed;
    int rightMargin;
  };
  int top_;
  std::vector<Part> parts_;
};

// The cells of one kind of figure: readable in the grid, exact in the
// tooltip. The values themselves (sort, filter, bill, export) stay exact.
class FigureDelegate : public QStyledItemDelegate {
 public:
  FigureDelegate(report::Figure figure, QObject* parent)
      : QStyledItemDelegate(parent), figure_(figure) {}

  QString displayText(const QVariant& value, const QLocale&) const override {
    return report::readable(figure_, value);
  }

  bool helpEvent(QHelpEvent* e, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (e->type() != QEvent::ToolTip) {
      return QStyledItemDelegate::helpEvent(e, view, option, index);
    }
    const QString tip = report::exactTip(figure_, index.data());
    if (tip.isEmpty()) {
      QToolTip::hideText();
      return false;
    }
    QToolTip::showText(e->globalPos(), tip, view->viewport(), view->visualRect(index));
    return true;
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
  }

 private:
  report::Figure figure_;
};

}  // namespace

GridDesign UserMail::design() {
  GridDesign s;
  s.name = QStringLiteral("UserMail");
  s.recordSource = accounts::reportRecordSource(s.databasePath);
  s.size = QSize(6285, 4710);
  s.data1 = QRect(2160, 1800, 2940, 345);
  s.texts = GridTexts::english();
  s.reopenOnLoad = true;
  s.readOnly = true;
  s.viewOnly = true;
  s.grid = QRect(0, 810, 9345, 3285);
  s.closeTop = 15;
  s.rememberSize = true;
  return s;
}

UserMail::UserMail(const ReportServices& services, QWidget* parent)
    : GridWindow(design(), parent), services_(services) {
  setWindowTitle(QStringLiteral("发送Email"));
  setWindowState(windowState() | Qt::WindowMaximized);

  Label2 = new QLabel(this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label2->setAlignment(Qt::AlignCenter);
  Label2->setFont(ui::designFont(QStringLiteral("MS Sans Serif"), 12));
  Label2->setGeometry(ui::rectTw(2280, 390, 2340, 300));

  Text1 = new QPlainTextEdit(this);
  Text1->setObjectName(QStringLiteral("Text1"));
  Text1->setGeometry(ui::rectTw(kTextMargin, kRoomTop, 9375, 1455));
  Text1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Text1->setToolTip(QStringLiteral("这里是Email内容\n"));
  auto* textLabel = new QLabel(QStringLiteral("账单内容"), this);
  textLabel->setObjectName(QStringLiteral("Text1Label"));
  textLabel->setBuddy(Text1);
  textLabel->setGeometry(ui::rectTw(45, 5610, 1500, 240));

  Send = button(this, "Send", QStringLiteral("生成Email"), 1110);
  Command1 = button(this, "Command1", QStringLiteral("发送Email"), 3030);
  Command1->setEnabled(false);
  AboutBox = button(this, "AboutBox", QStringLiteral("关于Email"), 4950);
  MailSetup = button(this, "MailSetup", QStringLiteral("邮件设置"), 8790);  // after 流量报告
  EachBill = new QCheckBox(QStringLiteral("每人单独账单"), this);
  EachBill->setObjectName(QStringLiteral("EachBill"));
  EachBill->setGeometry(ui::rectTw(1110, 6300, 2400, 300));
  Export = button(this, "Export", QStringLiteral("导出"), 8790);  // under 邮件设置
  Export->move(Export->x(), ui::px(6300));
  Export->setToolTip(QStringLiteral("把表格存为 CSV 文件，或把账单内容存为文本文件"));
  try {
    EachBill->setChecked(parseBillMode(ReadSetting(QStringLiteral("qiv"), "system", "BillMode")) ==
                         BillMode::Each);
  } catch (const SettingsError&) {
    // The load below reports an unreadable settings file.
  }

  enableSend();
  auto* print =
      new BillPrint(this, services_.save, [this](bool each) { return billsToPrint(each); });
  print->setGeometry(ui::rectTw(6870, 6300, 1575, 375));  // under 流量报告

  connect(Send, &QPushButton::clicked, this, &UserMail::Send_Click);
  connect(Command1, &QPushButton::clicked, this, &UserMail::Command1_Click);
  connect(AboutBox, &QPushButton::clicked, this, &UserMail::AboutBox_Click);
  connect(MailSetup, &QPushButton::clicked, this, &UserMail::MailSetup_Click);
  connect(EachBill, &QCheckBox::clicked, this, &UserMail::EachBill_Click);
  connect(Export, &QPushButton::clicked, this, &UserMail::Export_Click);
  // 流量报告 and the per-user view on a double-click of a row.
  traffic::attachTrafficReport(this, grid(), dataSource()->databasePath(), services_.browser);
  accounts::attachClosing(this, dataSource());

  // Everything from the bill text down follows the window's lower edge.
  auto* room = new BelowGridRoom(this, kRoomTop, kRoomHeight);
  room->take(Text1, kTextMargin);
  room->take(textLabel);
  for (QWidget* part :
       {static_cast<QWidget*>(Send), static_cast<QWidget*>(Command1),
        static_cast<QWidget*>(AboutBox),
        static_cast<QWidget*>(findChild<QPushButton*>(QStringLiteral("TrafficReport"))),
        static_cast<QWidget*>(MailSetup), static_cast<QWidget*>(EachBill),
        static_cast<QWidget*>(Export), static_cast<QWidget*>(print),
        static_cast<QWidget*>(findChild<QPushButton*>(QStringLiteral("CloseAccounts")))}) {
    if (part) room->take(part);
  }
  belowGrid()->addWidget(room);
  addColumnChoices();

  Load();
  showFigures();
  keepNamesInView();
}

void UserMail::addColumnChoices() {
  const QString window = design().name;
  // In the button bar, right of 关闭.
  FeeBesideNames = new QCheckBox(QStringLiteral("费用列靠前"), buttonBar());
  FeeBesideNames->setObjectName(QStringLiteral("FeeBesideNames"));
  FeeBesideNames->setToolTip(QStringLiteral("TotalFee 与 No、GroupName、Name 一起留在左边"));
  FeeBesideNames->setGeometry(ui::rectTw(6000, 15, 1800, 300));
  FeeBesideNames->setChecked(
      ui::WindowState::choice(window, QStringLiteral("feeBesideNames"), false));
  FoldEmptyColumns = new QCheckBox(QStringLiteral("隐藏全空的列"), buttonBar());
  FoldEmptyColumns->setObjectName(QStringLiteral("FoldEmptyColumns"));
  FoldEmptyColumns->setToolTip(QStringLiteral("每一行都为空或 0 的列不显示（导出和账单不受影响）"));
  FoldEmptyColumns->setGeometry(ui::rectTw(7900, 15, 2100, 300));
  FoldEmptyColumns->setChecked(
      ui::WindowState::choice(window, QStringLiteral("foldEmptyColumns"), true));
  frozen_ = new FrozenColumns(grid());
  connect(FeeBesideNames, &QCheckBox::toggled, this, [this, window](bool on) {
    ui::WindowState::setChoice(window, QStringLiteral("feeBesideNames"), on);
    keepNamesInView();
  });
  connect(FoldEmptyColumns, &QCheckBox::toggled, this, [this, window](bool on) {
    ui::WindowState::setChoice(window, QStringLiteral("foldEmptyColumns"), on);
    foldEmptyColumns();
  });
  // New rows (a sort, a filter, 刷新) are looked at again.
  connect(grid(), &DataGrid::columnsPlaced, this, &UserMail::foldEmptyColumns);
}

void UserMail::keepNamesInView() {
  QStringList fields{QStringLiteral("No"), QStringLiteral("GroupName"), QStringLiteral("Name")};
  if (FeeBesideNames->isChecked()) fields << QStringLiteral("TotalFee");
  frozen_->setFields(fields);
  foldEmptyColumns();
}

void UserMail::foldEmptyColumns() {
  DataSource* ds = dataSource();
  if (!ds->isOpen()) return;
  const int columns = ds->columnCount();
  QList<bool> empty(columns, FoldEmptyColumns->isChecked());
  // The names and the fee are never folded.
  for (const QString& keep : frozen_->fields() + QStringList{QStringLiteral("TotalFee")}) {
    const int c = ds->recordset().fieldIndex(keep);
    if (c >= 0) empty[c] = false;
  }
  if (empty.contains(true)) {
    try {
      Recordset& rs = ds->recordset();
      for (qint64 r = 0; rs.reach(r) && empty.contains(true); ++r) {
        const Recordset::Row& row = rs.row(r);
        for (int c = 0; c < columns; ++c) {
          if (!empty[c]) continue;
          const QVariant& v = row.at(c);
          const bool blank = v.isNull() || v.toString().trimmed().isEmpty() ||
                             (v.typeId() != QMetaType::QString && v.toDouble() == 0);
          if (!blank) empty[c] = false;
        }
      }
    } catch (const DbError& e) {
      // Shown whole rather than guessed at.
      reportError(e);
      empty.fill(false);
    }
  }
  for (int c = 0; c < columns; ++c) grid()->setColumnHidden(c, empty[c]);
}

void UserMail::showFigures() {
  QHash<int, FigureDelegate*> delegates;
  for (int c = 0; c < dataSource()->columnCount(); ++c) {
    const auto figure =
        report::figureOf(dataSource()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    if (figure == report::Figure::Other) continue;
    FigureDelegate*& d = delegates[int(figure)];
    if (!d) d = new FigureDelegate(figure, this);
    grid()->setItemDelegateForColumn(c, d);
  }
}

void UserMail::loadMore() {
  try {
    Label2->setText(
        ReadSetting(QStringLiteral("qiv"), QStringLiteral("System"), QStringLiteral("T1")));
  } catch (const SettingsError& e) {
    throw DbError(SQLITE_CANTOPEN, e.message());
  }
  // Sized to its text around its designed centre line.
  const int centre = Label2->geometry().center().x();
  Label2->adjustSize();
  Label2->move(centre - Label2->width() / 2, Label2->y());
}

void UserMail::Send_Click() {
  try {
    generated_ = generateBillText(dataSource()->recordset());
  } catch (const DbError& e) {
    reportError(e);
    return;
  } catch (const Error& e) {
    prompter().error(e);
    return;
  }
  Text1->setPlainText(generated_);
  shownGenerated_ = Text1->toPlainText();
  everGenerated_ = true;
  enableSend();
}

QStringList UserMail::billsToPrint(bool each) {
  if (!each) {
    if (Text1->toPlainText().isEmpty()) {
      prompter().message(QStringLiteral("还没有账单内容，请先按“生成Email”。"),
                         QStringLiteral("错误"), Prompter::Icon::Exclamation);
      return {};
    }
    return {billAsMailed()};
  }
  // Every member the grid lists, as 每人单独账单 would mail them.
  QStringList bills;
  try {
    Recordset& rs = dataSource()->recordset();
    for (RowCursor row(rs); !row.atEnd(); row.next()) {
      bills << memberBill(rs, row.value("No").toLongLong());
    }
  } catch (const DbError& e) {
    reportError(e);
    return {};
  } catch (const Error& e) {
    prompter().error(e);
    return {};
  }
  if (bills.isEmpty()) {
    prompter().message(QStringLiteral("表格中没有用户，没有可打印的账单。"), QStringLiteral("错误"),
                       Prompter::Icon::Exclamation);
  }
  return bills;
}

void UserMail::enableSend() { Command1->setEnabled(everGenerated_ || EachBill->isChecked()); }

QString UserMail::billAsMailed() const {
  QString text = Text1->toPlainText();
  if (text == shownGenerated_) return generated_;
  text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return text;
}

void UserMail::Command1_Click() {
  const QString text = billAsMailed();
  try {
    const QString db = dataSource()->databasePath().isEmpty() ? paths::databasePath()
                                                              : dataSource()->databasePath();
    MailDispatch dispatch(db);
    const bool each = EachBill->isChecked();
    // Who gets a bill and who does not, before anything leaves.
    const DispatchPlan preview = dispatch.prepare(text, dataSource()->recordset(), each, true);
    QStringList to, none, texts;
    for (const MailRun& r : preview.runs) {
      if (r.result == MailRun::Result::Skipped) {
        none << r.name;
      } else {
        to << QStringLiteral("%1 <%2>").arg(r.name, r.address.trimmed());
        texts << r.text;
      }
    }
    QString ask = filterNote(text, each, to.size());
    ask += QStringLiteral("将%1发送给 %2 人：\n%3")
               .arg(each ? QStringLiteral("每人单独的账单") : QStringLiteral("账单"))
               .arg(to.size())
               .arg(to.join(u'\n'));
    if (!none.isEmpty())
      ask += QStringLiteral("\n\n没有信箱地址的 %1 人不会收到：\n%2")
                 .arg(none.size())
                 .arg(none.join(QStringLiteral("、")));
    if (prompter().choose(ask, QStringLiteral("发送Email"), Prompter::Icon::Question,
                          {QStringLiteral("确定"), QStringLiteral("取消")}) != 0)
      return;
    const QString period = SentBills::currentPeriod();
    if (const auto when = SentBills::lastSent(period, texts)) {
      if (!prompter().askYesNo(
              QStringLiteral("这份账单已于 %1 发送过（同一计费期间），要再次发送吗？")
                  .arg(when->toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
              QStringLiteral("请选择"), Prompter::Icon::Question))
        return;
    }
    // The runs belong to the launcher, not to the window: closing it does not
    // stop bills on their way. One summary when the last one has ended.
    services_.mail.launch(dispatch.prepare(text, dataSource()->recordset(), each), period,
                          &UserMail::tellDispatchEnded);
  } catch (const DbError& e) {
    reportError(e);
  } catch (const Error& e) {
    prompter().error(e);
  }
}

QString UserMail::filterNote(const QString& text, bool each, qsizetype recipients) {
  const QString filter = readableFilter(dataSource()->recordset().filterText());
  if (filter.isEmpty()) return {};
  const QString db =
      dataSource()->databasePath().isEmpty() ? paths::databasePath() : dataSource()->databasePath();
  // Who the report would mail without the filter, read as the dispatch reads it.
  Database file = Database::open(db, Database::Mode::ReadOnly);
  Recordset all(file, dataSource()->recordSource(), RecordsetType::Dynaset);
  const DispatchPlan unfiltered = MailDispatch(db).prepare(text, all, each, true);
  qsizetype everyone = 0;
  for (const MailRun& r : unfiltered.runs) {
    if (r.result != MailRun::Result::Skipped) ++everyone;
  }
  return QStringLiteral("按过滤条件 %1 只发送给 %2/%3 人\n\n")
      .arg(filter)
      .arg(recipients)
      .arg(everyone);
}

void UserMail::tellDispatchEnded(const DispatchPlan& plan) {
  // Members without an address are a note, not a failure: the box is an
  // error only when a bill that was sent did not arrive.
  const bool failed =
      plan.count(MailRun::Result::Failed) > 0 || plan.count(MailRun::Result::Pending) > 0;
  prompter().message(plan.summary(), failed ? QStringLiteral("错误") : QStringLiteral("请注意"),
                     failed ? Prompter::Icon::Exclamation : Prompter::Icon::Information);
}

void UserMail::MailSetup_Click() {
  MailSetupFrm setup(services_.mail, this);
  ui::runModal(setup);
}

void UserMail::EachBill_Click(bool checked) {
  try {
    WriteSetting(QStringLiteral("qiv"), QStringLiteral("system"), QStringLiteral("BillMode"),
                 checked ? QStringLiteral("each") : QStringLiteral("all"));
  } catch (const Error& e) {
    prompter().error(e);
  }
  enableSend();
}

void UserMail::AboutBox_Click() {
  AboutFrm about(this);
  ui::runModal(about);
}

namespace {

// Where the next export starts: the folder of the last one.
QString& exportFolder() {
  static QString folder = QDir::homePath();
  return folder;
}

}  // namespace

void UserMail::Export_Click() {
  const QStringList filters{QStringLiteral("表格 (*.csv)"), QStringLiteral("账单文本 (*.txt)")};
  const auto choice = services_.save.ask(
      this, {QStringLiteral("导出"), exportFolder(), QStringLiteral("output.csv"), filters});
  if (!choice || choice->path.isEmpty()) return;
  const QString suffix = QFileInfo(choice->path).suffix().toLower();
  const bool bill =
      suffix == QLatin1String("txt") || (suffix != QLatin1String("csv") && choice->filter == 1);
  QByteArray bytes;
  if (bill) {
    if (Text1->toPlainText().isEmpty()) {
      prompter().message(QStringLiteral("还没有账单内容，请先按“生成Email”。"),
                         QStringLiteral("错误"), Prompter::Icon::Exclamation);
      return;
    }
    bytes = billAsMailed().toUtf8();
  } else {
    try {
      bytes = report::csv(dataSource()->recordset());
    } catch (const DbError& e) {
      reportError(e);
      return;
    }
  }
  if (!writeExport(choice->path, bytes)) return;
  exportFolder() = QFileInfo(choice->path).absolutePath();
  prompter().message(QStringLiteral("已导出到 %1").arg(QDir::toNativeSeparators(choice->path)),
                     QStringLiteral("请注意"), Prompter::Icon::Information);
}

bool UserMail::writeExport(const QString& path, const QByteArray& bytes) {
  // A failed export leaves a file of that name as it was.
  QString why;
  const WholeFile saved = saveWholeFile(path, bytes, &why);
  if (saved == WholeFile::Saved) return true;
  prompter().message(
      QStringLiteral("无法写入文件 %1：%2")
          .arg(QDir::toNativeSeparators(path), saved == WholeFile::Cut ? cutShortText() : why),
      QStringLiteral("错误"), Prompter::Icon::Exclamation);
  return false;
}

}  // namespace qiv
