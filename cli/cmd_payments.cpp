// qivctl payments: the payments as CSV, or a bank's or cashier's export read in.
#include <cstdio>

#include "accounts/Money.h"
#include "accounts/Operator.h"
#include "accounts/Payments.h"
#include "cli/Command.h"
#include "store/CsvWriter.h"
#include "store/Database.h"
#include "store/Paths.h"

namespace qiv::cli {

namespace {

ExitStatus runPayments(const Args& args);

const Command kPayments{
    .name = "payments",
    .arguments = "[import FILE]",
    .summary =
        "print the payments as CSV; with import FILE, read a CSV export of payments "
        "(one transaction: a bad line stops the file and nothing is written)",
    .run = runPayments};

const CommandRegistrar reg(kPayments);

ExitStatus runPayments(const Args& args) {
  if (args.size() == 2 && args[0] == QLatin1String("import")) {
    Database db = Database::open(paths::databasePath());
    const int n = accounts::importPayments(db, args[1], accounts::currentOperator());
    std::printf("%s\n",
                qUtf8Printable(QStringLiteral("payments: %1 笔已导入 (%2)").arg(n).arg(args[1])));
    return ExitStatus::Ok;
  }
  if (!args.isEmpty()) return args.usageError();
  Database db = Database::open(paths::databasePath());
  CsvWriter w;
  for (const char* h : {"ID", "Name", "PayDate", "Amount", "Method", "Note", "Correction",
                        "EnteredBy", "EnteredAt"}) {
    w.field(h);
  }
  w.endLine();
  Statement st = db.prepare(QStringLiteral(
      "SELECT ID, Name, PayDate, AmountFen, Method, Note, Correction, EnteredBy, EnteredAt"
      " FROM payments ORDER BY PayDate, ID"));
  while (st.step()) {
    for (int c = 0; c < 9; ++c) {
      w.field(c == 3 ? accounts::amountText(st.int64(3)).toUtf8() : st.text(c).toUtf8());
    }
    w.endLine();
  }
  std::fwrite(w.bytes().constData(), 1, size_t(w.bytes().size()), stdout);
  return ExitStatus::Ok;
}

}  // namespace

}  // namespace qiv::cli
