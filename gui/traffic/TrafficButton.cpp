/*
 * Shows the traffic of the saved billing period in two ways: as an HTML page in the browser and as
 * a dialog for one user. attachTrafficReport wires up the button and the grid's double-clicks, and
 * both routes go through savedReport, which loads the report anew at each click, so nothing is
 * kept between clicks. When savedReport fails it has already shown the message, and its callers
 * just stop. The click handlers hold the database path by value and resolve an empty one only when
 * they run.
 */
#include "gui/traffic/TrafficButton.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>

#include "gui/traffic/UserTraffic.h"
#include "gui/ui/Modal.h"
#include "gui/ui/Twips.h"
#include "gui/ui/UrlOpener.h"
#include "logstore/LogStoreUrl.h"
#include "logstore/PgConnection.h"
#include "logstore/PgLogSnapshot.h"
#include "store/Database.h"
#include "store/Paths.h"
#include "store/Prompter.h"
#include "store/Settings.h"
#include "traffic/TrafficHtml.h"

namespace qiv::traffic {

namespace {

const QString kError = QStringLiteral("错误");

void error(const QString& text) { prompter().message(text, kError, Prompter::Icon::Exclamation); }

// The report of the saved period, or nothing after a message.
std::optional<TrafficReport> savedReport(const QString& databasePath) {
  prompter().setBusy(true);
  // The destructor ends the busy state on every way out, also when an exception other than Error
  // passes through.
  struct Idle {
    ~Idle() { prompter().setBusy(false); }
  } idle;
  try {
    // The log of the setting system/LogStore: qiv.db's proxy, or the shared store.
    QString storeError;
    const auto store = configuredLogStore(std::nullopt, &storeError);
    if (!store) throw LogStoreError(storeError);
    Database db = Database::open(databasePath, Database::Mode::ReadOnly);
    std::optional<TrafficReport> r;
    if (store->postgres) {
      // log is built on c, so c is declared first and destroyed last; r is declared outside the
      // block and outlasts both.
      PgConnection c = PgConnection::open(store->url);
      PgLogSnapshot log(c);
      r = loadTrafficReport(db, std::nullopt, {}, &log);
    } else {
      r = loadTrafficReport(db, std::nullopt);
    }
    if (!r) error(QStringLiteral("尚未计费，没有可以报告的期间"));
    return r;
  } catch (const Error& e) {
    error(e.message());
  }
  return std::nullopt;
}

QString pathOf(const QString& databasePath) {
  return databasePath.isEmpty() ? paths::databasePath() : databasePath;
}

// The user of a row of the grid, by its Name column.
std::optional<QString> userOfRow(const QTableView* grid, int row) {
  // Nothing means no such row or no Name column, and the double-click is then ignored. A null
  // string stands for a NULL name, which showUser must be able to tell from an empty one.
  const QAbstractItemModel* m = grid->model();
  if (!m || row < 0 || row >= m->rowCount()) return std::nullopt;
  for (int c = 0; c < m->columnCount(); ++c) {
    if (m->headerData(c, Qt::Horizontal)
            .toString()
            .compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0) {
      const QVariant v = m->data(m->index(row, c), Qt::EditRole);
      if (v.isNull()) return QString();
      return v.toString();
    }
  }
  return std::nullopt;
}

void showUser(QWidget* w, const QTableView* grid, const QString& databasePath, int row) {
  const auto name = userOfRow(grid, row);
  if (!name) return;
  const auto r = savedReport(pathOf(databasePath));
  if (!r) return;
  const UserReport* u = nullptr;
  for (const UserReport& x : r->users) {
    // A NULL name matches only the entry flagged nullName, and an empty name only an unflagged
    // one, although comparing the strings alone would find them equal.
    if (name->isNull() ? x.nullName : (!x.nullName && x.name == *name)) u = &x;
  }
  if (!u) {
    error(QStringLiteral("此期间的日志中没有用户 %1 的记录").arg(*name));
    return;
  }
  UserTraffic view(*r, *u, w);
  ui::runModal(view);
}

}  // namespace

// The path is used as given: a caller with an empty one resolves it through pathOf first, as the
// button does.
QString openTrafficPage(const QString& databasePath, ui::UrlOpener& browser) {
  const auto r = savedReport(databasePath);
  if (!r) return {};
  const QString dir = paths::stateDir();
  if (!QFileInfo(dir).isDir()) {
    error(QStringLiteral("无法创建状态文件夹"));
    return {};
  }
  QString path = QDir(dir).filePath(QStringLiteral("traffic.html"));
  QString why;
  if (!writeTrafficHtml(*r, path, &why)) {
    error(QStringLiteral("流量报告无法写入：") + why);
    return {};
  }
  // The page is there all the same: the operator can open it by hand.
  if (!browser.open(QUrl::fromLocalFile(path)))
    error(QStringLiteral("无法用浏览器打开流量报告。\n报告已写入：%1\n可以用浏览器打开这个文件。")
              .arg(QDir::toNativeSeparators(path)));
  return path;
}

void attachTrafficReport(QWidget* w, QTableView* grid, const QString& databasePath,
                         ui::UrlOpener& browser) {
  auto* b = new QPushButton(QStringLiteral("流量报告"), w);
  b->setObjectName(QStringLiteral("TrafficReport"));
  // Beside 关于Email, in the row of the report window's buttons.
  b->setGeometry(ui::rectTw(6870, 5850, 1575, 375));
  // Otherwise Enter in a dialog could press this button.
  b->setAutoDefault(false);
  QObject::connect(b, &QPushButton::clicked, w,
                   [databasePath, &browser] { openTrafficPage(pathOf(databasePath), browser); });
  QObject::connect(
      grid, &QAbstractItemView::doubleClicked, w,
      [w, grid, databasePath](const QModelIndex& i) { showUser(w, grid, databasePath, i.row()); });
  // doubleClicked covers only the cells; the row selectors at the left report through their own
  // header, with the row number instead of an index.
  QObject::connect(grid->verticalHeader(), &QHeaderView::sectionDoubleClicked, w,
                   [w, grid, databasePath](int row) { showUser(w, grid, databasePath, row); });
}

}  // namespace qiv::traffic
