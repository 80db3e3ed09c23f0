/*
 * Builds a read-only dialog from one user's part of a traffic report: a heading with the totals,
 * then a grid of sites and a grid of days. The constructor does all the work and copies what it
 * shows into the widgets, so the report need not outlive it. Both grids are filled row by row
 * first and made sortable afterwards. Their number cells carry the exact value beside the shown
 * text, so a click on a header sorts by size and not by spelling.
 */
#include "gui/traffic/UserTraffic.h"

#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>

#include "mail/BillText.h"
#include "traffic/Units.h"

namespace qiv {

namespace {

// A cell that shows a readable figure and sorts by the exact one.
class FigureItem : public QTableWidgetItem {
 public:
  FigureItem(const QString& text, double value) : QTableWidgetItem(text) {
    setData(Qt::UserRole, value);
    setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFlags(flags() & ~Qt::ItemIsEditable);
  }
  // The table sorts through this operator. Shares of 0.25 and 0.05 show as 25.0% and 5.0%; as text
  // 25.0% would come first in ascending order, by value 5.0% does. Both items need a UserRole
  // value, since a missing one counts as 0.
  bool operator<(const QTableWidgetItem& o) const override {
    return data(Qt::UserRole).toDouble() < o.data(Qt::UserRole).toDouble();
  }
};

QTableWidgetItem* textItem(const QString& s) {
  auto* i = new QTableWidgetItem(s);
  i->setFlags(i->flags() & ~Qt::ItemIsEditable);
  return i;
}

// The headers fix the number of columns. The first column takes the width the others leave, and
// the parent owns the table.
QTableWidget* table(QWidget* parent, const char* name, const QStringList& headers) {
  auto* t = new QTableWidget(0, int(headers.size()), parent);
  t->setObjectName(QLatin1String(name));
  t->setHorizontalHeaderLabels(headers);
  t->verticalHeader()->setVisible(false);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  return t;
}

}  // namespace

UserTraffic::UserTraffic(const traffic::TrafficReport& report, const traffic::UserReport& u,
                         QWidget* parent)
    : QDialog(parent) {
  using namespace traffic;
  setObjectName(QStringLiteral("UserTraffic"));
  setWindowTitle(QStringLiteral("流量报告 - ") + u.name);
  resize(760, 560);

  auto* layout = new QVBoxLayout(this);
  UserLabel = new QLabel(this);
  UserLabel->setObjectName(QStringLiteral("UserLabel"));
  // User and group names are shown literally, even when they contain something that looks like
  // HTML.
  UserLabel->setTextFormat(Qt::PlainText);
  QString head =
      QStringLiteral("%1（%2）  %3 至 %4\n请求 %5 个，被拒绝 %6 个，流量 %7")
          .arg(u.name, u.group.isEmpty() ? QStringLiteral("无组") : u.group,
               report.period[PeriodTexts::StartDate] + ' ' + report.period[PeriodTexts::StartTime],
               report.period[PeriodTexts::EndDate] + ' ' + report.period[PeriodTexts::EndTime],
               groupedNumber(u.traffic.requests), groupedNumber(u.traffic.denied),
               readableBytes(u.traffic.bytes()));
  // Connection time and fee appear only when both the period and this user were billed.
  if (report.billedPeriod && u.billed) {
    head += QStringLiteral("，连接时间 %1，费用 %2")
                .arg(hoursMinutes(u.billConnectMs), groupedNumber(roundFee(u.fee)));
  }
  UserLabel->setText(head);
  layout->addWidget(UserLabel);

  layout->addWidget(new QLabel(QStringLiteral("流量最多的站点"), this));
  SiteGrid = table(this, "SiteGrid",
                   {QStringLiteral("站点"), QStringLiteral("请求数"), QStringLiteral("流量"),
                    QStringLiteral("占比")});
  SiteGrid->setRowCount(int(u.topSites.size()));
  for (int i = 0; i < int(u.topSites.size()); ++i) {
    const SiteCounts& s = u.topSites[size_t(i)];
    SiteGrid->setItem(i, 0, textItem(s.host));
    SiteGrid->setItem(i, 1, new FigureItem(groupedNumber(s.c.requests), double(s.c.requests)));
    SiteGrid->setItem(i, 2, new FigureItem(readableBytes(s.c.bytes()), double(s.c.bytes())));
    // The share is a fraction: 0.125 is shown as 12.5% and sorted as 0.125.
    SiteGrid->setItem(i, 3, new FigureItem(QString::number(s.share * 100, 'f', 1) + '%', s.share));
  }
  // Sorting is switched on only after the last setItem. With it on, a row could move as soon as
  // its sort cell is set, and the remaining cells of row i would land in another row.
  SiteGrid->setSortingEnabled(true);
  SiteGrid->sortByColumn(2, Qt::DescendingOrder);
  layout->addWidget(SiteGrid, 3);

  layout->addWidget(new QLabel(QStringLiteral("每日"), this));
  DayGrid = table(this, "DayGrid",
                  {QStringLiteral("日期"), QStringLiteral("请求数"), QStringLiteral("被拒绝"),
                   QStringLiteral("流量")});
  DayGrid->setRowCount(int(u.days.size()));
  for (int i = 0; i < int(u.days.size()); ++i) {
    const DayCounts& d = u.days[size_t(i)];
    // The day is a plain text item, so the first column sorts by the string dayText gives.
    DayGrid->setItem(i, 0, textItem(dayText(d.day)));
    DayGrid->setItem(i, 1, new FigureItem(groupedNumber(d.c.requests), double(d.c.requests)));
    DayGrid->setItem(i, 2, new FigureItem(groupedNumber(d.c.denied), double(d.c.denied)));
    DayGrid->setItem(i, 3, new FigureItem(readableBytes(d.c.bytes()), double(d.c.bytes())));
  }
  DayGrid->setSortingEnabled(true);
  DayGrid->sortByColumn(0, Qt::AscendingOrder);
  // Spare height is shared 3 to 2 between the site grid and this one.
  layout->addWidget(DayGrid, 2);

  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("cmdClose"));
  close->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close, 0, Qt::AlignRight);
}

}  // namespace qiv
