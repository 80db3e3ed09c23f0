#pragma once

#include <QString>
#include <functional>

#include "mail/MailDispatch.h"

namespace qiv {

// Starts the senders of a prepared dispatch. The windows that mail take one
// handed in, so that none of them starts processes of its own accord and a
// test can stand in for the senders.
class MailLauncher {
 public:
  // Called once, in the event loop, when every run of the plan has its result.
  using Done = std::function<void(const DispatchPlan& plan)>;

  MailLauncher() = default;
  MailLauncher(const MailLauncher&) = delete;
  MailLauncher& operator=(const MailLauncher&) = delete;
  virtual ~MailLauncher() = default;

  // period: the billing period an accepted bill is noted under (SentBills);
  // a null string notes nothing (the test message).
  virtual void launch(DispatchPlan plan, const QString& period, Done done) = 0;

  // As launch(), for a dispatch that the one who started it may stop: the
  // function returned ends the runs that have not ended as failed with the
  // reason given, and done follows. Empty when this launcher cannot stop one.
  using Cancel = std::function<void(const QString& reason)>;
  virtual Cancel launchCancellable(DispatchPlan plan, const QString& period, Done done) {
    launch(std::move(plan), period, std::move(done));
    return {};
  }
};

// The real senders: one MailRunner per dispatch, owned by the application,
// so that closing the window that started it does not stop bills on their
// way.
class ProcessMailLauncher final : public MailLauncher {
 public:
  void launch(DispatchPlan plan, const QString& period, Done done) override;
  Cancel launchCancellable(DispatchPlan plan, const QString& period, Done done) override;
};

}  // namespace qiv
