/*
 * Hands each plan to a new runner parented to the application, passes the finished plan to the
 * callback, then schedules the runner's deletion.
 */
#include "mail/MailLauncher.h"

#include <QCoreApplication>

#include "mail/MailRunner.h"

namespace qiv {

void ProcessMailLauncher::launch(DispatchPlan plan, const QString& period, Done done) {
  auto* runner = new MailRunner(std::move(plan), period, QCoreApplication::instance());
  QObject::connect(runner, &MailRunner::finished, runner, [runner, done = std::move(done)] {
    if (done) done(runner->plan());
    runner->deleteLater();
  });
  runner->start();
}

}  // namespace qiv
