/*
 * Hands each plan to its own MailRunner, parented to the application, and returns a cancel
 * function that holds the runner only weakly.
 */
#include "mail/MailLauncher.h"

#include <QCoreApplication>
#include <QPointer>

#include "mail/MailRunner.h"

namespace qiv {

void ProcessMailLauncher::launch(DispatchPlan plan, const QString& period, Done done) {
  launchCancellable(std::move(plan), period, std::move(done));
}

MailLauncher::Cancel ProcessMailLauncher::launchCancellable(DispatchPlan plan,
                                                            const QString& period, Done done) {
  auto* runner = new MailRunner(std::move(plan), period, QCoreApplication::instance());
  // Connected before start(), which emits finished() itself when no run is Pending. deleteLater()
  // is used because the runner is still inside its own call.
  QObject::connect(runner, &MailRunner::finished, runner, [runner, done = std::move(done)] {
    if (done) done(runner->plan());
    runner->deleteLater();
  });
  runner->start();
  // The runner deletes itself once it has finished; a late cancel does nothing.
  return [r = QPointer<MailRunner>(runner)](const QString& reason) {
    if (r) r->cancel(reason);
  };
}

}  // namespace qiv
