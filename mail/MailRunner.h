#pragma once

#include <QHash>
#include <QObject>
#include <QQueue>

#include "mail/MailDispatch.h"

class QProcess;

namespace qiv {

// Runs the senders of one dispatch without blocking the event loop: at most
// MailParallel at a time, a temporary failure (the sender's exit status 75:
// a 4xx answer, a refused or dropped connection) tried again up to three
// times after growing pauses. Each message file is removed when the last run
// that reads it has ended; an accepted message is noted in SentBills (a
// note that cannot be written is kept in the plan's stateProblems). The
// password reaches each sender through a pipe (--password-fd).
// finished() is emitted once, when every run has its result.
class MailRunner : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRetries = 3;
  static constexpr int kTryAgain = 75;

  MailRunner(DispatchPlan plan, QString period, QObject* parent = nullptr);
  ~MailRunner() override;

  void start();
  bool isFinished() const { return finished_; }
  // Runs an event loop until finished (for qivctl).
  void waitForFinished();
  // Stops every run that has not ended: a sender at work is killed, a run
  // waiting to try again or not yet started is not started. Each ends as
  // failed with reason; finished() follows as usual, once.
  void cancel(const QString& reason);
  const DispatchPlan& plan() const { return plan_; }

 signals:
  void runEnded(int index);
  void finished();

 private:
  void pump();
  void launch(int index);
  void ended(int index, QProcess* process, bool crashed);
  void settle(int index);
  void noteStateProblem(const QString& text);

  DispatchPlan plan_;
  QString period_;
  QQueue<int> queue_;
  QHash<QString, int> fileUsers_;
  int active_ = 0;
  int waiting_ = 0;  // runs between a temporary failure and their next try
  bool started_ = false;
  bool finished_ = false;
  QString cancelled_;  // the reason, once cancel() has been called
};

}  // namespace qiv
