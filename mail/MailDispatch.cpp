#include "mail/MailDispatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "mail/CommandLine.h"
#include "mail/Launcher.h"
#include "store/Codepage.h"
#include "store/Database.h"
#include "store/Recordset.h"
#include "store/Settings.h"

namespace qiv {

namespace {

const QString kProgram = QStringLiteral("postmail");

bool isBlank(QChar c) { return c == ' ' || c == '\t'; }

// The value as the split of the command line leaves it: blanks before and
// after it only separate arguments.
QString unblanked(const QString& value) {
  qsizetype from = 0, to = value.size();
  while (from < to && isBlank(value[from])) ++from;
  while (to > from && isBlank(value[to - 1])) --to;
  return value.mid(from, to - from);
}

// The host and the address are pasted into a command line that is split again
// into arguments: a blank or quote inside them would hand the sender other
// arguments (another recipient, another host), and a leading "-" an option.
QString argumentProblem(const QString& value) {
  const QString core = unblanked(value);
  for (QChar c : core) {
    if (c.isSpace() || c == '"') return QStringLiteral("含有空白或引号");
  }
  if (core.startsWith('-')) return QStringLiteral("以“-”开头");
  return {};
}

}  // namespace

QString MailDispatch::senderAddress() { return QStringLiteral("billing@localhost"); }
QString MailDispatch::senderName() { return QStringLiteral("qiv 计费系统"); }

MailDispatch::MailDispatch(Launcher& launcher, QString databasePath, QString workingDirectory)
    : launcher_(launcher),
      databasePath_(std::move(databasePath)),
      workDir_(std::move(workingDirectory)) {}

QString MailDispatch::commandPrefix(const QString& mailHost) {
  const QChar q('"');
  return QStringLiteral("postmail -S") + q + QStringLiteral("Fee Form") + q +
         QStringLiteral(" -f") + senderAddress() + QStringLiteral(" -F") + q + senderName() + q +
         QStringLiteral(" -H ") + mailHost;
}

QString MailDispatch::commandLine(const QString& prefix, const QString& address) {
  return prefix + QStringLiteral(" ") + address + QStringLiteral(" <temp.txt");
}

QString MailDispatch::findPostmail(const QString& executableDir) {
  if (!executableDir.isEmpty()) {
    const QFileInfo beside(QDir(executableDir).filePath(kProgram));
    if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
  }
  return QStandardPaths::findExecutable(kProgram);
}

void MailDispatch::writeMessageFile(const QString& text) const {
  const auto bytes = toCp936(text + QStringLiteral("\r\n"));
  if (!bytes) throw DispatchError(QStringLiteral("邮件内容含有无法以GBK编码保存的字符"));
  // A new file renamed over the old one: sender runs of an earlier dispatch
  // that are still reading keep their complete message.
  QSaveFile file(QDir(workDir_).filePath(messageFileName()));
  if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit()) {
    throw DispatchError(QStringLiteral("无法写入%1：%2").arg(file.fileName(), file.errorString()));
  }
}

QList<MailRun> MailDispatch::send(const QString& text, Recordset& report) {
  writeMessageFile(text);
  const QString host = ReadSetting(QStringLiteral("qiv"), "system", "MailHost");
  if (const QString p = argumentProblem(host); !host.isEmpty() && !p.isEmpty()) {
    throw DispatchError(QStringLiteral("邮件主机设置“%1”%2，不能使用").arg(host, p));
  }
  const QString prefix = commandPrefix(host);

  QList<MailRun> runs;
  if (report.position() != 0 || !report.eof()) report.moveFirst();
  Database db = Database::open(databasePath_, Database::Mode::ReadOnly);
  Recordset emails(db, QStringLiteral("emails"), RecordsetType::Snapshot);
  QString program;
  while (!report.eof()) {
    const QVariant name = report.value("Name");
    // The name is compared as a value; it never becomes part of a criterion.
    if (emails.findFirst(QStringLiteral("name"), name)) {
      MailRun run;
      run.name = name.toString();
      run.address = emails.value("email").toString();
      run.commandLine = commandLine(prefix, run.address);
      run.arguments = splitCommandLine(run.commandLine).mid(1);
      if (unblanked(run.address).isEmpty()) {
        run.problem = QStringLiteral("信箱地址为空");
      } else if (const QString p = argumentProblem(run.address); !p.isEmpty()) {
        run.problem = QStringLiteral("信箱地址%1").arg(p);
      } else {
        if (program.isEmpty()) {
          program = findPostmail(QCoreApplication::applicationDirPath());
          if (program.isEmpty()) {
            throw DispatchError(QStringLiteral("找不到邮件发送程序 %1").arg(kProgram));
          }
        }
        run.program = program;
        run.started = launcher_.start(program, run.arguments, workDir_);
        if (!run.started) run.problem = QStringLiteral("无法启动 %1").arg(program);
      }
      runs.append(run);
    }
    report.moveNext();
  }
  return runs;
}

}  // namespace qiv
