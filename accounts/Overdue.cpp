/*
 * Turns balances and the open period's charges into a list of members over their limit, and
 * handles the file, the change log and the command that depend on it. standings joins the two sums
 * by member key; writeOverdue filters them, replaces the file when needed and logs the difference
 * from the list the log itself yields. The command runs after the commit. Charges are read as
 * stored, so updateMonthSoFar has to come first for fresh figures.
 */
#include "accounts/Overdue.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <algorithm>

#include "accounts/AccountsError.h"
#include "accounts/Balances.h"
#include "accounts/Members.h"
#include "accounts/Money.h"
#include "accounts/MonthSoFar.h"
#include "store/Database.h"

namespace qiv::accounts {

namespace {

// Squid reads such a file a word a line; '#' starts a comment.
bool fitsLine(const QString& name) {
  // An empty name would be a blank line, and a space would split one name into two words of the
  // list.
  if (name.isEmpty() || name.startsWith(u'#')) return false;
  return std::none_of(name.cbegin(), name.cend(),
                      [](QChar c) { return c.isSpace() || c.unicode() < 0x20 || c == u'\x7f'; });
}

// Works from the log rather than the file, so a file edited or deleted by hand does not upset the
// comparison of who came and who left.
QStringList listed(Database& db) {
  // The last change of each name says whether it is on the list.
  Statement st = db.prepare(QStringLiteral(
      "SELECT Name FROM overduechanges o WHERE ID = (SELECT max(ID) FROM overduechanges"
      " WHERE Name = o.Name) AND Change = 'added'"));
  QStringList out;
  while (st.step()) out << st.text(0);
  return out;
}

}  // namespace

std::vector<Standing> standings(Database& db) {
  const QHash<QString, qint64> month = monthCharges(db);
  std::vector<Standing> out;
  for (const MemberBalance& b : balances(db)) {
    // A member without charges has no entry in month and counts as 0. Balance 500, month 800 and
    // limit 200 leave -100 available, which is over the limit.
    out.push_back({b.name, b.balance, month.value(Members::key(b.name), 0), b.limit});
  }
  return out;
}

OverdueWrite writeOverdue(Database& db, const QString& path, const QString& command,
                          const QDateTime& now) {
  OverdueWrite w;
  QHash<QString, Standing> by;
  QStringList unfit;
  for (const Standing& s : standings(db)) {
    by.insert(s.name, s);
    if (!s.over()) continue;
    if (!fitsLine(s.name)) {
      // Set aside instead of thrown at once, so that one such name does not keep the others out of
      // the file.
      unfit << s.name;
      continue;
    }
    w.names << s.name;
  }
  // Sorted because content is compared byte for byte below: the same members in another order
  // would count as a change.
  w.names.sort();
  QByteArray content;
  for (const QString& n : w.names) content += n.toUtf8() + '\n';

  QByteArray before;
  bool existed = false;
  {
    QFile old(path);
    // A file that cannot be opened counts as absent and is written even when the list is empty.
    if (old.open(QIODevice::ReadOnly)) {
      existed = true;
      before = old.readAll();
    }
  }
  Transaction tx(db);
  bool owed = false;
  {
    Statement st =
        db.prepare(QStringLiteral("SELECT CommandOwed FROM overduefile WHERE Path = ?1"));
    st.bindText(1, QFileInfo(path).absoluteFilePath());
    owed = st.step() && st.int64(0) != 0;
  }
  w.changed = !existed || before != content || owed;
  if (w.changed) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size() || !f.commit()) {
      throw AccountsError(QStringLiteral("%1: 无法写入: %2").arg(path, f.errorString()));
    }
    QFile::setPermissions(
        path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  }
  const QStringList listedBefore = listed(db);
  const QSet<QString> was(listedBefore.cbegin(), listedBefore.cend());
  const QSet<QString> is(w.names.cbegin(), w.names.cend());
  const QString at = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  Statement rec = db.prepare(
      QStringLiteral("INSERT INTO overduechanges (At, Name, Change, BalanceFen, AvailableFen)"
                     " VALUES (?1, ?2, ?3, ?4, ?5)"));
  const auto record = [&](const QString& name, const char* change) {
    // A removed name is logged with its present figures, or with zeros when it is no longer among
    // the standings.
    const Standing s = by.value(name);
    rec.bindText(1, at).bindText(2, name).bindText(3, QString::fromLatin1(change));
    rec.bindInt64(4, s.balance).bindInt64(5, s.available());
    rec.run();
    rec.reset();
  };
  for (const QString& n : w.names) {
    if (was.contains(n)) continue;
    w.added << n;
    record(n, "added");
  }
  QStringList gone(was.cbegin(), was.cend());
  gone.sort();
  for (const QString& n : gone) {
    if (is.contains(n)) continue;
    w.removed << n;
    record(n, "removed");
  }

  // The command is owed from the moment the file changed until it ran, so
  // that a failure or a crash in between has it run at the next write; it
  // runs after the commit, with no lock held for it.
  const auto owe = [&](bool owed) {
    db.prepare(
          QStringLiteral("INSERT INTO overduefile (Path, CommandOwed) VALUES (?1, ?2)"
                         " ON CONFLICT (Path) DO UPDATE SET CommandOwed = excluded.CommandOwed"))
        .bindText(1, QFileInfo(path).absoluteFilePath())
        .bindInt64(2, owed ? 1 : 0)
        .run();
  };
  // With a blank command nothing runs, and owe(false) also clears a debt left by an earlier call.
  const bool run = w.changed && !command.trimmed().isEmpty();
  owe(run);
  tx.commit();

  QString failure;
  if (run) {
    const QStringList args = QProcess::splitCommand(command);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(args.value(0), args.mid(1));
    if (!p.waitForStarted(30000)) {
      failure = QStringLiteral("命令 “%1” 无法启动: %2").arg(command, p.errorString());
    } else if (!p.waitForFinished(120000)) {
      p.kill();
      // Waits for the killed process to end before p is destroyed.
      p.waitForFinished();
      failure = QStringLiteral("命令 “%1” 两分钟未结束").arg(command);
    } else if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
      failure = QStringLiteral("命令 “%1” 失败 (退出状态 %2)").arg(command).arg(p.exitCode());
    } else {
      w.commandRun = true;
      // Cleared on success alone: after a failure the 1 stays, so the next write finds owed set
      // and runs the command even if the names are the same.
      owe(false);
    }
  }
  if (!failure.isEmpty()) throw AccountsError(failure + QStringLiteral("; 下次写入时再运行"));
  if (!unfit.isEmpty()) {
    throw AccountsError(QStringLiteral("超出额度的会员 %1 的名字不能写成 Squid 名单的一行, 未写入")
                            .arg(unfit.join(QStringLiteral(", "))));
  }
  return w;
}

}  // namespace qiv::accounts
