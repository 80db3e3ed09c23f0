/*
 * Opens a cancel box once a query has run for 300 ms and answers each keepWaiting() call with
 * whether the query may go on. finished() takes the box down, and the destructor calls it too.
 */
#include "gui/ui/QueryProgress.h"

#include <QApplication>
#include <QProgressDialog>

namespace qiv::ui {

namespace {

// Short waits show nothing.
constexpr qint64 kShowAfterMs = 300;
// How often the box gets its events while the statement runs.
constexpr qint64 kEventsEveryMs = 30;

}  // namespace

QueryProgress::~QueryProgress() { finished(); }

bool QueryProgress::keepWaiting(qint64 elapsedMs) {
  if (elapsedMs < kShowAfterMs) return true;
  if (!box_) {
    box_ = new QProgressDialog(
        QStringLiteral("正在排序或过滤……\n超过 %1 秒将自动停止。").arg(queryTimeLimit() / 1000),
        QStringLiteral("取消"), 0, 0, QApplication::activeWindow());
    box_->setWindowTitle(QStringLiteral("请稍候"));
    box_->setWindowModality(Qt::ApplicationModal);
    box_->setMinimumDuration(0);
    box_->setAutoReset(false);
    box_->setAutoClose(false);
    box_->show();
    // An invalid timer makes the test below pass, so a new box gets its events in this same call.
    sinceEvents_.invalidate();
  }
  if (!sinceEvents_.isValid() || sinceEvents_.elapsed() >= kEventsEveryMs) {
    QCoreApplication::processEvents();
    sinceEvents_.start();
  }
  // A box destroyed during the events leaves box_ null and stops the query like a cancel.
  return box_ && !box_->wasCanceled();
}

void QueryProgress::finished() {
  if (box_) {
    box_->hide();
    box_->deleteLater();
    box_ = nullptr;
  }
}

}  // namespace qiv::ui
