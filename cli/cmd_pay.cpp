// qivctl pay: enters one payment (a negative amount is a correction).
#include <QDate>
#include <cstdio>

#include "accounts/Money.h"
#include "accounts/Operator.h"
#include "accounts/Payments.h"
#include "cli/Command.h"
#include "store/Database.h"
#include "store/Paths.h"

namespace qiv::cli {

namespace {

ExitStatus runPay(const Args& args);

const Command kPay{
    .name = "pay",
    .arguments = "MEMBER AMOUNT",
    .summary = "enter a payment of AMOUNT yuan (two decimals at most; negative: a correction)",
    .options = {{"date", "YYYY-MM-DD", "the day it was paid (today unless given)"},
                {"method", "TEXT", "how it was paid"},
                {"note", "TEXT", "a note"}},
    .run = runPay,
    .optionsBeforeArguments = true};

const CommandRegistrar reg(kPay);

ExitStatus runPay(const Args& args) {
  if (args.size() != 2) return args.usageError();
  const auto fen = accounts::parseAmount(args[1]);
  if (!fen) return args.usageError(QStringLiteral("金额 “%1” 无法识别").arg(args[1]));
  accounts::Payment p;
  p.name = args[0];
  p.fen = *fen;
  p.date = QDate::currentDate();
  if (args.isSet("date")) {
    p.date = QDate::fromString(args.value("date"), QStringLiteral("yyyy-MM-dd"));
    if (!p.date.isValid()) {
      return args.usageError(
          QStringLiteral("日期 “%1” 无法识别 (应为 YYYY-MM-DD)").arg(args.value("date")));
    }
  }
  p.method = args.value("method");
  p.note = args.value("note");
  p.enteredBy = accounts::currentOperator();
  Database db = Database::open(paths::databasePath());
  const qint64 id = accounts::addPayment(db, p);
  std::printf("%s\n",
              qUtf8Printable(QStringLiteral("pay: 第%1号%2 %3 %4 元")
                                 .arg(id)
                                 .arg(p.fen < 0 ? QStringLiteral("冲正") : QStringLiteral("缴费"))
                                 .arg(p.name, accounts::amountText(p.fen))));
  return ExitStatus::Ok;
}

}  // namespace

}  // namespace qiv::cli
