// qivctl monthly: the unattended monthly job. Bills one calendar month and
// mails the bills, through the bill and mail commands themselves.
#include <QDate>
#include <QRegularExpression>
#include <cstdio>

#include "cli/Command.h"

namespace qiv::cli {

namespace {

int runMonthly(const Args& args);

const Command kMonthly{
    .name = "monthly",
    .arguments = "",
    .summary =
        "bill one calendar month (the month before today unless --month) and mail the "
        "bills, then close the month; exit 0 when all were done, else the status of the step "
        "that failed",
    .options = {{"month", "YYYY-MM", "the month to bill"},
                {"dry-run", "", "bill and print the bill text, but mail nothing"}},
    .run = runMonthly};

const CommandRegistrar reg(kMonthly);

void say(const QString& text) {
  std::printf("%s\n", qUtf8Printable(text));
  std::fflush(stdout);
}

int runMonthly(const Args& args) {
  if (!args.isEmpty()) return args.usageError();
  QDate first;
  if (args.isSet("month")) {
    static const QRegularExpression form(QStringLiteral("^([0-9]{4})-([0-9]{2})$"));
    const auto m = form.match(args.value("month"));
    if (m.hasMatch()) first = QDate(m.captured(1).toInt(), m.captured(2).toInt(), 1);
    if (!first.isValid() || first.year() < 1900) {
      return args.usageError(
          QStringLiteral("--month needs a month as YYYY-MM, not '%1'").arg(args.value("month")));
    }
  } else {
    const QDate today = QDate::currentDate();
    first = QDate(today.year(), today.month(), 1).addMonths(-1);
  }
  // The bounds are strict: a record at the start or end instant is outside.
  // From the last second of the month before to the first instant of the
  // month after, every record, stored in whole seconds, falls into exactly
  // one month.
  const QString start = first.addDays(-1).toString(Qt::ISODate);
  const QString end = first.addMonths(1).toString(Qt::ISODate);
  const QString month = first.toString(QStringLiteral("yyyy-MM"));
  say(QStringLiteral("monthly: billing %1 (after %2 23:59:59, before %3 00:00:00)")
          .arg(month, start, end));

  const int billed =
      runCommand("bill", {start, QStringLiteral("23:59:59"), end, QStringLiteral("00:00:00")});
  if (billed != 0) {
    std::fprintf(stderr,
                 "monthly: %s was not billed (qivctl bill exit status %d); nothing mailed\n",
                 qUtf8Printable(month), billed);
    return billed;
  }
  if (args.isSet("dry-run")) {
    const int reported = runCommand("report", {});
    std::printf("\n");
    say(QStringLiteral("monthly: %1 billed; nothing mailed (--dry-run)").arg(month));
    return reported;
  }
  const int mailed = runCommand("mail", {});
  if (mailed != 0) {
    std::fprintf(stderr, "monthly: %s was billed, but its bills were not all mailed\n",
                 qUtf8Printable(month));
    return mailed;
  }
  // The bills went out: the month goes into the ledger.
  if (const int closed = runCommand("close", {}); closed != 0) {
    std::fprintf(stderr, "monthly: %s was billed and mailed, but not closed\n",
                 qUtf8Printable(month));
    return closed;
  }
  say(QStringLiteral("monthly: %1 billed and mailed").arg(month));
  return 0;
}

}  // namespace

}  // namespace qiv::cli
