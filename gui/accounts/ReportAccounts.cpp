/*
 * Links the report window to the member accounts. reportRecordSource picks what the window reads,
 * depending on whether accounts are in use, and attachClosing adds a button that leads to
 * closePeriod. That asks first, closes the saved period into the ledger, then requeries the
 * window's data source so that it shows the new state.
 */
#include "gui/accounts/ReportAccounts.h"

#include <QPushButton>

#include "accounts/AccountsError.h"
#include "accounts/Balances.h"
#include "accounts/BillValues.h"
#include "accounts/Ledger.h"
#include "accounts/Operator.h"
#include "billing/Period.h"
#include "gui/ui/DataSource.h"
#include "gui/ui/Twips.h"
#include "store/Database.h"
#include "store/Paths.h"
#include "store/Prompter.h"

namespace qiv::accounts {

namespace {

QString pathOf(const QString& databasePath) {
  return databasePath.isEmpty() ? paths::databasePath() : databasePath;
}

void closePeriod(DataSource* data) {
  // Read once, so that the period named in the question is the one handed to the ledger.
  const PeriodTexts period = loadPeriod();
  const QString label = QStringLiteral("%1 %2 — %3 %4")
                            .arg(period[PeriodTexts::StartDate], period[PeriodTexts::StartTime],
                                 period[PeriodTexts::EndDate], period[PeriodTexts::EndTime]);
  if (!prompter().askYesNo(
          QStringLiteral("把期间 %1 的费用结账记入账目吗？结账后此期间不能再结账。").arg(label),
          QStringLiteral("请选择"), Prompter::Icon::Question)) {
    return;
  }
  try {
    Database db = Database::open(pathOf(data->databasePath()));
    const qint64 id = Ledger(db).close(period, currentOperator());
    prompter().message(QStringLiteral("期间 %1 已结账 (第%2号)").arg(label).arg(id),
                       QStringLiteral("结账"), Prompter::Icon::Information);
  } catch (const Error& e) {
    prompter().error(e);
    return;
  }
  // Separate from the first try: the period is already closed here, so a failed requery is
  // reported by itself.
  try {
    data->requery();
  } catch (const Error& e) {
    prompter().error(e);
  }
}

}  // namespace

QString reportRecordSource(const QString& databasePath) {
  try {
    Database db = Database::open(pathOf(databasePath), Database::Mode::ReadOnly);
    if (accountsInUse(db)) return QStringLiteral("OutputBalance");
  } catch (const Error&) {
    // The window's own load reports a file it cannot open.
  }
  return QStringLiteral("Output");
}

void attachClosing(QWidget* window, DataSource* data) {
  installMemberBillValues();
  auto* b = new QPushButton(QStringLiteral("结账"), window);
  b->setObjectName(QStringLiteral("CloseAccounts"));
  // Under 关于Email, in the second row of the report window's buttons.
  b->setGeometry(ui::rectTw(4950, 6300, 1575, 375));
  // Keeps Enter in a dialog from pressing this button.
  b->setAutoDefault(false);
  // The window as context ends the connection with it; data is held as a bare pointer and must
  // outlive the clicks.
  QObject::connect(b, &QPushButton::clicked, window, [data] { closePeriod(data); });
}

}  // namespace qiv::accounts
