/*
 * Turns a bill text and a report into a DispatchPlan: one run per report row, with the address,
 * message file and split arguments that MailRunner needs to start the sender. prepare() reads the
 * settings, looks up each Name in emails, and writes files only once checkSending() has passed;
 * testPlan() builds a plan for a single address. Command lines are put together as text and then
 * split again, so the host and the addresses, pasted in unquoted, must first get through
 * argumentProblem().
 */
#include "mail/MailDispatch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include "mail/CommandLine.h"
#include "mail/MemberBill.h"
#include "store/Codepage.h"
#include "store/Database.h"
#include "store/Paths.h"
#include "store/RowCursor.h"
#include "store/StateFile.h"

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
  // Tested on the trimmed core, so " -x" is refused like "-x": the split would drop the blank and
  // leave the option.
  if (core.startsWith('-')) return QStringLiteral("以“-”开头");
  return {};
}

// A new file of the dispatch's own: O_EXCL picks a name nobody has (a link
// planted under it is never followed), mkstemp makes it 0600.
QString writeMessageFile(const QString& text) {
  // Encoded before the file is created, so a text that CP936 cannot hold throws with nothing on
  // disk to remove.
  const auto bytes = toCp936(text + QStringLiteral("\r\n"));
  if (!bytes) throw DispatchError(QStringLiteral("邮件内容含有无法以GBK编码保存的字符"));
  QByteArray path = QFile::encodeName(paths::stateDir() + QStringLiteral("/bill-XXXXXX.txt"));
  // The 4 is the length of ".txt", which stays behind the six X. mkstemps() writes the chosen name
  // into path's own buffer, which is why path is decoded again for the name returned.
  const int fd = ::mkstemps(path.data(), 4);
  if (fd < 0) {
    throw DispatchError(QStringLiteral("无法在%1中建立邮件文件：%2")
                            .arg(paths::stateDir(), QString::fromLocal8Bit(strerror(errno))));
  }
  qsizetype done = 0;
  // write() may take only part of the bytes, so the loop goes on from done. An error or a zero
  // return leaves done short, which the size test below turns into a removed file and a
  // DispatchError.
  while (done < bytes->size()) {
    const ssize_t n = ::write(fd, bytes->constData() + done, size_t(bytes->size() - done));
    if (n <= 0) break;
    done += n;
  }
  const bool closed = ::close(fd) == 0;
  QString name = QFile::decodeName(path);
  if (done != bytes->size() || !closed) {
    QFile::remove(name);
    throw DispatchError(QStringLiteral("无法写入%1").arg(name));
  }
  return name;
}

}  // namespace

QString MailRun::resultText() const {
  switch (result) {
    case Result::Sent:
      return QStringLiteral("sent");
    case Result::Failed:
      return QStringLiteral("failed: ") + reason;
    case Result::Skipped:
      return QStringLiteral("skipped: ") + reason;
    case Result::Pending:
      break;
  }
  return QStringLiteral("pending");
}

int DispatchPlan::count(MailRun::Result r) const {
  int n = 0;
  for (const MailRun& run : runs) n += run.result == r ? 1 : 0;
  return n;
}

// Clearing the list makes a second call do nothing; MailRunner calls this both when it finishes
// and when it is destroyed.
void DispatchPlan::removeFiles() {
  for (const QString& f : std::as_const(files)) QFile::remove(f);
  files.clear();
}

QStringList DispatchPlan::skipped() const {
  QStringList names;
  for (const MailRun& r : runs) {
    if (r.result == MailRun::Result::Skipped) names << r.name;
  }
  return names;
}

QString DispatchPlan::summary() const {
  QString out = QStringLiteral("已发送 %1 人，失败 %2 人，跳过 %3 人")
                    .arg(count(MailRun::Result::Sent))
                    .arg(count(MailRun::Result::Failed))
                    .arg(count(MailRun::Result::Skipped));
  for (const MailRun& r : runs) {
    // One arg() call with all three strings fills the places in a single pass, so a "%1" inside a
    // name or reason stays as it is.
    if (r.result == MailRun::Result::Failed)
      out += QStringLiteral("\n失败：%1 <%2>：%3").arg(r.name, r.address, r.reason);
  }
  QStringList skipped;
  for (const MailRun& r : runs) {
    if (r.result == MailRun::Result::Skipped) skipped << r.name;
  }
  if (!skipped.isEmpty())
    out += QStringLiteral("\n没有信箱地址，跳过：%1").arg(skipped.join(QStringLiteral("、")));
  for (const QString& problem : stateProblems) out += u'\n' + problem;
  return out;
}

MailDispatch::MailDispatch(QString databasePath) : databasePath_(std::move(databasePath)) {}

// Backslashes are held back in slashes until the next character shows what they mean: before an
// ordinary one they go out unchanged, before a quote n of them become 2n+1, and at the end 2n, so
// that the closing quote still closes. For a\"b the one held backslash becomes three, giving
// "a\\\"b". An empty argument is quoted too, or the split would find nothing there.
QString MailDispatch::quoteArgument(const QString& arg, bool always) {
  bool plain = !always && !arg.isEmpty();
  for (QChar c : arg) plain = plain && !isBlank(c) && c != '"';
  if (plain) return arg;
  // The quoting the split undoes: backslashes doubled before a quote and at
  // the end, a quote itself escaped.
  QString out = QStringLiteral("\"");
  qsizetype slashes = 0;
  for (QChar c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      out += QString(slashes * 2 + 1, '\\') + '"';
    } else {
      out += QString(slashes, '\\') + c;
    }
    slashes = 0;
  }
  out += QString(slashes * 2, '\\') + '"';
  return out;
}

QString MailDispatch::commandPrefix(const MailSettings& s, const QString& subject) {
  // -S, -f and -F as they always were; the host last, so that an absent one
  // leaves "-H " followed by the address.
  QString line = QStringLiteral("postmail -S") + quoteArgument(subject, true) +
                 QStringLiteral(" -f") + s.from + QStringLiteral(" -F") +
                 quoteArgument(s.fromName, true);
  // Pasted unquoted, which holds as long as tls is one of the three words MailSettings::read()
  // accepts.
  if (!s.tls.isEmpty()) line += QStringLiteral(" -T ") + s.tls;
  if (!s.caFile.isEmpty()) line += QStringLiteral(" -C ") + quoteArgument(s.caFile);
  if (!s.user.isEmpty()) line += QStringLiteral(" -U ") + quoteArgument(s.user);
  // Without a timeout the option is left out, and MailRunner counts 300 seconds plus its 30 of
  // grace before it kills the sender.
  if (s.timeout > 0) line += QStringLiteral(" -t ") + QString::number(s.timeout);
  return line + QStringLiteral(" -H ") + s.host;
}

QString MailDispatch::commandLine(const QString& prefix, const QString& address,
                                  const QString& messageFile) {
  // The "<" is quoted together with the path and reaches the sender as the first character of one
  // argument, since no shell is there to redirect: /a b/m.txt becomes "</a b/m.txt".
  return prefix + QStringLiteral(" ") + address + QStringLiteral(" ") +
         quoteArgument(QStringLiteral("<") + messageFile);
}

QString MailDispatch::findPostmail(const QString& executableDir) {
  // An empty directory is passed over, because QDir would take it for the current one.
  if (!executableDir.isEmpty()) {
    const QFileInfo beside(QDir(executableDir).filePath(kProgram));
    if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
  }
  return QStandardPaths::findExecutable(kProgram);
}

DispatchPlan MailDispatch::testPlan(const MailSettings& settings, const QString& address,
                                    const QString& text) {
  DispatchPlan plan;
  plan.settings = settings;
  plan.settings.parallel = 1;
  plan.subject = QStringLiteral("qiv 测试邮件");
  if (const QString p = argumentProblem(settings.host); !p.isEmpty())
    throw DispatchError(QStringLiteral("邮件主机“%1”%2，不能使用").arg(settings.host, p));
  if (const QString p = argumentProblem(address); !p.isEmpty())
    throw DispatchError(QStringLiteral("信箱地址“%1”%2，不能使用").arg(address, p));
  plan.password = settings.password();
  plan.program = findPostmail(QCoreApplication::applicationDirPath());
  if (plan.program.isEmpty())
    throw DispatchError(QStringLiteral("找不到邮件发送程序 %1").arg(kProgram));
  MailRun run;
  run.name = address;
  run.address = address;
  run.text = text;
  run.messageFile = writeMessageFile(text);
  plan.files << run.messageFile;
  run.commandLine = commandLine(commandPrefix(settings, plan.subject), address, run.messageFile);
  // mid(1) drops the leading "postmail": QProcess gets the program separately, by the path found
  // above.
  run.arguments = splitCommandLine(run.commandLine).mid(1);
  plan.runs << run;
  return plan;
}

void MailDispatch::checkSending(DispatchPlan& plan) {
  plan.password = plan.settings.password();
  bool any = false;
  for (const MailRun& r : std::as_const(plan.runs))
    any = any || r.result == MailRun::Result::Pending;
  if (!any) return;
  plan.program = findPostmail(QCoreApplication::applicationDirPath());
  if (plan.program.isEmpty())
    throw DispatchError(QStringLiteral("找不到邮件发送程序 %1").arg(kProgram));
  // A bill sent without its note would be sent again unasked next time, and
  // one missing from the log leaves no trace of the run: neither goes out.
  QStringList problems;
  for (const QString& file : {paths::sentBillsPath(), paths::mailLogPath()}) {
    if (const QString p = stateFileProblem(file); !p.isEmpty()) problems << p;
  }
  if (!problems.isEmpty())
    throw DispatchError(problems.join(u'\n') + QStringLiteral("\n没有发送任何邮件"));
}

DispatchPlan MailDispatch::prepare(const QString& text, Recordset& report, std::optional<bool> each,
                                   bool preview) {
  DispatchPlan plan;
  plan.settings = MailSettings::read();
  const MailSettings& s = plan.settings;
  const bool perMember = each.value_or(s.mode == BillMode::Each);
  // An absent host is allowed here. An unusable one stops the whole dispatch, while a bad address
  // further down fails only its own run.
  if (const QString p = argumentProblem(s.host); !s.host.isEmpty() && !p.isEmpty()) {
    throw DispatchError(QStringLiteral("邮件主机设置“%1”%2，不能使用").arg(s.host, p));
  }
  if (const QString p = argumentProblem(s.from); !p.isEmpty() || s.from.contains(u'"')) {
    throw DispatchError(QStringLiteral("发件人地址设置“%1”%2，不能使用").arg(s.from, p));
  }
  plan.subject = s.expandedSubject();
  const QString prefix = commandPrefix(s, plan.subject);

  Database db = Database::open(databasePath_, Database::Mode::ReadOnly);
  Recordset emails(db, QStringLiteral("emails"), RecordsetType::Snapshot);
  for (RowCursor row(report); !row.atEnd(); row.next()) {
    const QVariant name = row.value("Name");
    MailRun run;
    run.name = name.toString();
    // The name is compared as a value; it never becomes part of a criterion.
    if (const auto at = emails.findFirst(QStringLiteral("name"), name)) {
      run.address = emails.value(*at, QStringLiteral("email")).toString();
    }
    // hasAddress() trims, so an address of blanks alone ends as Skipped and not as Failed.
    if (!run.hasAddress()) {
      run.result = MailRun::Result::Skipped;
      run.reason = QStringLiteral("no address");
    } else if (const QString p = argumentProblem(run.address); !p.isEmpty()) {
      run.result = MailRun::Result::Failed;
      run.reason = QStringLiteral("信箱地址%1").arg(p);
    } else {
      run.address = unblanked(run.address);
      run.text = perMember ? memberBill(report, row.value("No").toLongLong()) : text;
    }
    plan.runs.append(run);
  }
  // A preview ends here with addresses and texts filled in, but no password, program, files or
  // arguments.
  if (preview) return plan;

  checkSending(plan);
  try {
    // One file per distinct text: the whole bill once, a member's bill each.
    QHash<QString, QString> fileOf;
    for (MailRun& r : plan.runs) {
      if (r.result != MailRun::Result::Pending) continue;
      // An empty name means this text has no file yet. With the whole bill and three users, the
      // first run writes the file and the other two reuse it; MailRunner counts three readers and
      // deletes it after the last. The reference holds because nothing is added to fileOf before
      // the next pass.
      QString& file = fileOf[r.text];
      if (file.isEmpty()) {
        file = writeMessageFile(r.text);
        plan.files << file;
      }
      r.messageFile = file;
      r.commandLine = commandLine(prefix, r.address, file);
      r.arguments = splitCommandLine(r.commandLine).mid(1);
    }
  } catch (...) {
    // The plan is lost when an exception leaves, and with it the list of names, so the files
    // written so far are deleted here first.
    plan.removeFiles();
    throw;
  }
  return plan;
}

}  // namespace qiv
