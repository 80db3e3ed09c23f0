#include "mail/MailRunner.h"

#include <fcntl.h>
#include <unistd.h>

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "mail/SentBills.h"
#include "store/Paths.h"

namespace qiv {

namespace {

// The last line a run wrote there, without the sender's "postmail: ".
QString lastLine(const QByteArray& bytes) {
  const QStringList lines = QString::fromLocal8Bit(bytes).split(u'\n', Qt::SkipEmptyParts);
  QString line = lines.isEmpty() ? QString() : lines.last().trimmed();
  // The prefix is ten characters long: "postmail: refused" becomes "refused".
  if (line.startsWith(QLatin1String("postmail: "))) line = line.mid(10);
  return line;
}

}  // namespace

MailRunner::MailRunner(DispatchPlan plan, QString period, QObject* parent)
    : QObject(parent), plan_(std::move(plan)), period_(std::move(period)) {}

MailRunner::~MailRunner() {
  // Runs still going when the runner goes (the program ends) are stopped;
  // their files go with them.
  for (QProcess* p : findChildren<QProcess*>()) {
    // Disconnected first, so that the kill does not call ended() on a runner being destroyed.
    p->disconnect(this);
    p->kill();
    p->waitForFinished(1000);
  }
  plan_.removeFiles();
}

void MailRunner::start() {
  if (started_) return;
  started_ = true;
  for (int i = 0; i < plan_.runs.size(); ++i) {
    if (plan_.runs[i].result != MailRun::Result::Pending) continue;
    queue_.enqueue(i);
    // Runs that share one message file are counted together; settle() counts down again and
    // deletes the file at zero.
    ++fileUsers_[plan_.runs[i].messageFile];
  }
  pump();
}

void MailRunner::waitForFinished() {
  if (finished_) return;
  QEventLoop loop;
  connect(this, &MailRunner::finished, &loop, &QEventLoop::quit);
  if (!finished_) loop.exec();
}

void MailRunner::cancel(const QString& reason) {
  if (finished_ || !cancelled_.isNull()) return;
  cancelled_ = reason.isNull() ? QStringLiteral("") : reason;
  auto fail = [this](int index) {
    plan_.runs[index].result = MailRun::Result::Failed;
    plan_.runs[index].reason = cancelled_;
    settle(index);
    emit runEnded(index);
  };
  while (!queue_.isEmpty()) fail(queue_.dequeue());
  // A run between two tries ends now instead of at its timer.
  for (QTimer* t : findChildren<QTimer*>(QStringLiteral("retry"), Qt::FindDirectChildrenOnly)) {
    if (!t->isActive()) continue;
    t->stop();
    t->deleteLater();
    --waiting_;
    fail(t->property("run").toInt());
  }
  // The senders at work end through ended(), which sees the cancel.
  for (QProcess* p : findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly)) p->kill();
  pump();
}

void MailRunner::pump() {
  if (!cancelled_.isNull()) queue_.clear();
  while (active_ < plan_.settings.parallel && !queue_.isEmpty()) launch(queue_.dequeue());
  if (active_ == 0 && waiting_ == 0 && queue_.isEmpty() && !finished_) {
    finished_ = true;
    plan_.removeFiles();
    emit finished();
  }
}

// A pipe that holds the password, read end first, both closed on exec. The
// password is written whole before the sender starts (far below a pipe's
// capacity), so no write waits on the reader.
bool passwordPipe(const QString& password, int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const QByteArray bytes = password.toUtf8() + '\n';
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fds[1], bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  ::close(fds[1]);
  if (done == bytes.size()) return true;
  ::close(fds[0]);
  return false;
}

void MailRunner::launch(int index) {
  MailRun& run = plan_.runs[index];
  ++run.attempts;
  ++active_;
  auto* p = new QProcess(this);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The password never rides in the environment (any process of the same
  // user can read it under /proc) nor on the command line: the sender reads
  // it from a descriptor of its own.
  env.remove(QStringLiteral("QIV_MAIL_PASSWORD"));
  p->setProcessEnvironment(env);
  p->setWorkingDirectory(paths::stateDir());
  p->setStandardInputFile(QProcess::nullDevice());
  // The sender's mail log is the one of this data folder's state.
  QStringList arguments{QStringLiteral("--state-dir"), paths::stateDir()};
  int fds[2] = {-1, -1};
  if (!plan_.settings.user.isEmpty()) {
    if (!passwordPipe(plan_.password, fds)) {
      const QString why = QStringLiteral("无法把密码交给 %1：%2")
                              .arg(plan_.program, QString::fromLocal8Bit(std::strerror(errno)));
      p->deleteLater();
      QTimer::singleShot(0, this, [this, index, why] {
        --active_;
        plan_.runs[index].result = MailRun::Result::Failed;
        plan_.runs[index].reason = why;
        settle(index);
        emit runEnded(index);
        pump();
      });
      return;
    }
    const int readEnd = fds[0];
    p->setChildProcessModifier([readEnd] { ::fcntl(readEnd, F_SETFD, 0); });
    arguments << QStringLiteral("--password-fd") << QString::number(readEnd);
  }
  // A sender that hangs past its own timeout is stopped.
  auto* guard = new QTimer(p);
  guard->setSingleShot(true);
  connect(guard, &QTimer::timeout, p, &QProcess::kill);
  guard->start(((plan_.settings.timeout > 0 ? plan_.settings.timeout : 300) + 30) * 1000);
  connect(p, &QProcess::finished, this, [this, index, p](int, QProcess::ExitStatus status) {
    ended(index, p, status != QProcess::NormalExit);
  });
  connect(p, &QProcess::errorOccurred, this, [this, index, p](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) ended(index, p, true);
  });
  p->start(plan_.program, arguments + run.arguments);
  // The sender has its own copy of the read end now.
  if (fds[0] >= 0) ::close(fds[0]);
}

void MailRunner::ended(int index, QProcess* p, bool crashed) {
  MailRun& run = plan_.runs[index];
  const int code = crashed ? -1 : p->exitCode();
  const QString err = lastLine(p->readAllStandardError());
  run.reply = lastLine(p->readAllStandardOutput());
  p->disconnect(this);
  p->deleteLater();
  --active_;
  if (code == 0) {
    run.result = MailRun::Result::Sent;
    run.reason.clear();
    if (!period_.isNull() && !SentBills::record(period_, run.text))
      noteStateProblem(QStringLiteral("无法在 %1 中记下已发送的账单").arg(paths::sentBillsPath()));
    // The message went out, but the sender could not note it in its log.
    if (err.startsWith(QLatin1String("cannot append to ")))
      noteStateProblem(QStringLiteral("无法写入邮件日志 %1").arg(paths::mailLogPath()));
  } else if (!cancelled_.isNull()) {
    run.result = MailRun::Result::Failed;
    run.reason = cancelled_;
  } else if (code == kTryAgain && run.attempts <= kRetries) {
    run.reason = err;
    ++waiting_;
    const double pause = plan_.settings.retryPause * std::pow(2.0, run.attempts - 1);
    // A child of the runner, so that cancel() can end the wait.
    auto* retry = new QTimer(this);
    retry->setObjectName(QStringLiteral("retry"));
    retry->setProperty("run", index);
    retry->setSingleShot(true);
    connect(retry, &QTimer::timeout, this, [this, index, retry] {
      retry->deleteLater();
      --waiting_;
      queue_.enqueue(index);
      pump();
    });
    retry->start(int(pause * 1000));
    pump();
    return;
  } else {
    run.result = MailRun::Result::Failed;
    if (crashed && err.isEmpty()) {
      run.reason = p->error() == QProcess::FailedToStart
                       ? QStringLiteral("无法启动 %1").arg(plan_.program)
                       : QStringLiteral("%1 没有正常结束").arg(plan_.program);
    } else {
      run.reason = err.isEmpty() ? QStringLiteral("exit status %1").arg(code) : err;
    }
  }
  settle(index);
  emit runEnded(index);
  pump();
}

void MailRunner::noteStateProblem(const QString& text) {
  if (!plan_.stateProblems.contains(text)) plan_.stateProblems << text;
}

void MailRunner::settle(int index) {
  const QString& file = plan_.runs[index].messageFile;
  if (--fileUsers_[file] == 0) {
    QFile::remove(file);
    plan_.files.removeAll(file);
  }
}

}  // namespace qiv
