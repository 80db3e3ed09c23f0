#pragma once

#include <QElapsedTimer>
#include <QPointer>

#include "store/QueryClock.h"

class QProgressDialog;

namespace qiv::ui {

// While a sort or filter runs for more than a moment, a modal box with a
// 取消 button, which stops it. The box keeps the windows painted; input
// reaches only the box, so nothing else can use the busy connection.
class QueryProgress final : public QueryWaitHook {
 public:
  QueryProgress() = default;
  ~QueryProgress() override;
  QueryProgress(const QueryProgress&) = delete;
  QueryProgress& operator=(const QueryProgress&) = delete;

  bool keepWaiting(qint64 elapsedMs) override;
  void finished() override;

 private:
  QPointer<QProgressDialog> box_;
  QElapsedTimer sinceEvents_;
};

}  // namespace qiv::ui
