// qivctl overdue: the members over their credit limit, the list Squid reads
// and the credit limits themselves.
#include <cstdio>

#include "accounts/AccountsError.h"
#include "accounts/Members.h"
#include "accounts/Money.h"
#include "accounts/MonthSoFar.h"
#include "accounts/Overdue.h"
#include "accounts/WarningMail.h"
#include "cli/Command.h"
#include "store/Database.h"
#include "store/Paths.h"
#include "store/Settings.h"

namespace qiv::cli {

namespace {

ExitStatus runOverdue(const Args& args);

const Command kOverdue{
    .name = "overdue",
    .arguments = "",
    .summary =
        "bring the month so far up to date and print the members over their credit "
        "limit; --write FILE writes them for Squid's proxy_auth ACL",
    .options = {{"write", "FILE", "write the list to FILE, one name a line, atomically"},
                {"command", "CMD",
                 "run CMD when the list changed (default: the setting accounts/OverdueCommand)"},
                {"warn", "",
                 "mail the members past the warning share of their limit, once a period"},
                {"after-import", "",
                 "what the import timer runs: all of it, as the settings "
                 "of the section accounts say, or nothing unless "
                 "accounts/AfterImport is 1"},
                {"limit", "MEMBER=AMOUNT",
                 "first set a member's own credit limit (empty: the group's)"},
                {"group-limit", "GROUP=AMOUNT", "first set a group's credit limit"},
                {"all", "", "print every member's standing, not only those over the limit"}},
    .run = runOverdue};

const CommandRegistrar reg(kOverdue);

QString setting(const char* key) {
  return ReadSetting(QStringLiteral("qiv"), QStringLiteral("accounts"), QString::fromLatin1(key));
}

void setLimits(Database& db, const Args& args) {
  const accounts::Members members(db);
  for (const char* option : {"limit", "group-limit"}) {
    for (const QString& v : args.values(option)) {
      const qsizetype eq = v.lastIndexOf(u'=');
      const QString name = v.left(eq);
      const QString amount = v.mid(eq + 1);
      const auto fen = accounts::parseAmount(amount);
      if (eq <= 0 || (!fen && !(amount.isEmpty() && qstrcmp(option, "limit") == 0)) ||
          (fen && *fen < 0)) {
        throw accounts::AccountsError(QStringLiteral("--%1 “%2”: 应为 名字=金额 (金额不小于零)")
                                          .arg(QLatin1String(option), v));
      }
      if (qstrcmp(option, "limit") == 0) {
        if (!members.knows(name))
          throw accounts::AccountsError(QStringLiteral("配置中没有会员 “%1”").arg(name));
        accounts::Members::setLimit(db, members.spelling(name), fen);
      } else {
        accounts::Members::setGroupLimit(db, name, *fen);
      }
    }
  }
}

ExitStatus runOverdue(const Args& args) {
  if (!args.isEmpty()) return args.usageError();
  const bool afterImport = args.isSet("after-import");
  if (afterImport && setting("AfterImport") != QLatin1String("1")) return ExitStatus::Ok;
  Database db = Database::open(paths::databasePath());
  setLimits(db, args);
  const accounts::MonthUpdate u = accounts::updateMonthSoFar(db);
  std::fprintf(stderr, "%s\n",
               qUtf8Printable(QStringLiteral("overdue: 本月至今%1读了 %2 行日志")
                                  .arg(u.recounted ? QStringLiteral("重新计算, ") : QString())
                                  .arg(u.read)));
  for (const accounts::Standing& s : accounts::standings(db)) {
    if (!s.over() && !args.isSet("all")) continue;
    std::printf("%s\n",
                qUtf8Printable(
                    QStringLiteral("%1\t余额 %2\t本月至今 %3\t额度 %4\t可用 %5%6")
                        .arg(s.name, accounts::amountText(s.balance), accounts::amountText(s.month),
                             accounts::amountText(s.limit), accounts::amountText(s.available()),
                             s.over() ? QStringLiteral("\t超出额度") : QString())));
  }
  const QString file = afterImport ? setting("OverdueFile") : args.value("write");
  if (afterImport && file.isEmpty()) {
    throw accounts::AccountsError(
        QStringLiteral("accounts/AfterImport 为 1, 但 accounts/OverdueFile 没有设置"));
  }
  if (!file.isEmpty()) {
    const QString command =
        args.isSet("command") ? args.value("command") : setting("OverdueCommand");
    const accounts::OverdueWrite w = accounts::writeOverdue(db, file, command);
    std::fprintf(
        stderr, "%s\n",
        qUtf8Printable(
            QStringLiteral("overdue: %1: %2 人超出额度%3%4")
                .arg(file)
                .arg(w.names.size())
                .arg(w.changed ? QStringLiteral(", 名单已更新") : QStringLiteral(", 名单未变"))
                .arg(w.commandRun ? QStringLiteral(", 已运行 ") + command : QString())));
  }
  if (args.isSet("warn") || afterImport) {
    const accounts::WarningResult r = accounts::sendWarnings(db);
    if (r.sent + r.failed > 0) {
      std::fprintf(
          stderr, "%s\n",
          qUtf8Printable(
              QStringLiteral("overdue: 提醒邮件 %1 封已发, %2 封失败").arg(r.sent).arg(r.failed)));
    }
    if (r.failed > 0) return ExitStatus::Failed;
  }
  return ExitStatus::Ok;
}

}  // namespace

}  // namespace qiv::cli
