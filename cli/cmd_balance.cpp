// qivctl balance: members' balances, and their statements of account.
#include <QDir>
#include <cstdio>

#include "accounts/AccountsError.h"
#include "accounts/Balances.h"
#include "accounts/Members.h"
#include "accounts/Money.h"
#include "accounts/StatementFiles.h"
#include "cli/Command.h"
#include "store/CsvWriter.h"
#include "store/Database.h"
#include "store/Paths.h"
#include "store/Settings.h"

namespace qiv::cli {

namespace {

// Declared ahead because kBalance takes its address while the body comes further down.
ExitStatus runBalance(const Args& args);

const Command kBalance{
    .name = "balance",
    .arguments = "[MEMBER]",
    .summary =
        "print the balance (opening + payments - closed charges) of every member or of "
        "MEMBER, in yuan",
    .options = {{"csv", "", "print CSV instead of a table"},
                {"statement", "DIR",
                 "also write each member's statement of account to DIR as "
                 "statement-NAME.csv and statement-NAME.html"},
                {"opening", "AMOUNT", "first set MEMBER's opening balance"}},
    .run = runBalance};

// Registers the command during static initialisation. It has to stay below kBalance: such objects
// in one file are built in the order they are written, and this one reads that one.
const CommandRegistrar reg(kBalance);

// A member's name as part of a file name: letters and digits kept, anything
// else (a slash, a dot, a blank) as %XX, so the name never leaves DIR.
QString fileNamePart(const QString& name) {
  // Other characters are escaped byte by byte in their UTF-8 form: "a/b" becomes "a%2Fb". A
  // percent sign is escaped too, as %25, so a name that already holds "%2F" does not end up with
  // the same file as one with a slash.
  QString out;
  for (const QChar c : name) {
    if (c.isLetterOrNumber() || c == u'-' || c == u'_') {
      out += c;
    } else {
      // The cast to uchar matters where char is signed: a byte such as 0xC3 would otherwise be
      // formatted as a negative number, not as C3.
      for (const char b : QString(c).toUtf8())
        out += QStringLiteral("%%1").arg(uchar(b), 2, 16, QChar('0')).toUpper();
    }
  }
  return out;
}

ExitStatus runBalance(const Args& args) {
  if (args.size() > 1) return args.usageError();
  Database db = Database::open(paths::databasePath());
  // Without MEMBER this is the empty string, which the code below reads as every member.
  const QString member = args.at(0);
  // Done before the balances are read, so the table and the statements below already include the
  // new opening balance. The amount and the member are checked first, and a refusal comes before
  // setOpening is called.
  if (args.isSet("opening")) {
    if (member.isEmpty()) return args.usageError(QStringLiteral("--opening 需要一个会员"));
    const auto fen = accounts::parseAmount(args.value("opening"));
    if (!fen)
      return args.usageError(QStringLiteral("金额 “%1” 无法识别").arg(args.value("opening")));
    if (!accounts::Members(db).knows(member)) {
      throw accounts::AccountsError(QStringLiteral("配置中没有会员 “%1”").arg(member));
    }
    accounts::Members::setOpening(db, accounts::Members(db).spelling(member), *fen);
  }
  std::vector<accounts::MemberBalance> rows;
  for (const accounts::MemberBalance& b : accounts::balances(db)) {
    if (member.isEmpty() || accounts::Members::key(b.name) == accounts::Members::key(member))
      rows.push_back(b);
  }
  // An empty result is an error only for a named member; with none given, an empty list prints
  // just the header.
  if (!member.isEmpty() && rows.empty()) {
    throw accounts::AccountsError(QStringLiteral("没有会员 “%1”").arg(member));
  }
  using accounts::amountText;
  if (args.isSet("csv")) {
    CsvWriter w;
    for (const char* h : {"Name", "Group", "Opening", "Paid", "Charged", "Balance", "Limit"})
      w.field(h);
    w.endLine();
    for (const auto& b : rows) {
      w.field(b.name.toUtf8());
      w.field(b.group.toUtf8());
      for (qint64 v : {b.opening, b.paid, b.charged, b.balance, b.limit})
        w.field(amountText(v).toUtf8());
      w.endLine();
    }
    std::fwrite(w.bytes().constData(), 1, size_t(w.bytes().size()), stdout);
  } else {
    std::printf("%-16s %-10s %12s %12s %12s %12s %10s\n", "会员", "组", "期初", "缴费", "已结费用",
                "余额", "额度");
    for (const auto& b : rows) {
      std::printf("%-16s %-10s %12s %12s %12s %12s %10s\n", qUtf8Printable(b.name),
                  qUtf8Printable(b.group), qUtf8Printable(amountText(b.opening)),
                  qUtf8Printable(amountText(b.paid)), qUtf8Printable(amountText(b.charged)),
                  qUtf8Printable(amountText(b.balance)), qUtf8Printable(amountText(b.limit)));
    }
  }
  if (args.isSet("statement")) {
    const QString dir = args.value("statement");
    // Comes after the balances have been written out, so trouble with the directory does not stop
    // that step. mkpath also succeeds when the directory exists already.
    if (!QDir().mkpath(dir))
      throw accounts::AccountsError(QStringLiteral("%1: 无法建立目录").arg(dir));
    const QString title =
        ReadSetting(QStringLiteral("qiv"), QStringLiteral("system"), QStringLiteral("T1"));
    // Walks the same rows as the table, so with MEMBER given only that member's two files are
    // written.
    for (const auto& b : rows) {
      const auto lines = accounts::statementOf(db, b.name);
      const QString base = QDir(dir).filePath(QStringLiteral("statement-") + fileNamePart(b.name));
      accounts::writeFileAtomically(base + QStringLiteral(".csv"), accounts::statementCsv(lines));
      accounts::writeFileAtomically(base + QStringLiteral(".html"),
                                    accounts::statementHtml(b.name, lines, title));
    }
  }
  return ExitStatus::Ok;
}

}  // namespace

}  // namespace qiv::cli
