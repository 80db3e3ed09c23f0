// qivctl monthly: the unattended monthly job. Bills one calendar month and
// mails the bills, through the bill and mail commands themselves.
#include <QDate>
#include <QRegularExpression>
#include <cstdio>

#include "accounts/Ledger.h"
#include "cli/Command.h"
#include "cli/LogOptions.h"
#include "logstore/LogStoreUrl.h"
#include "mail/ExpandFmt.h"
#include "mail/SentBills.h"
#include "store/Database.h"
#include "store/Paths.h"

namespace qiv::cli {

namespace {

ExitStatus runMonthly(const Args& args);

const Command kMonthly{
    .name = "monthly",
    .arguments = "",
    .summary =
        "bill one calendar month (the month before today unless --month) and mail the "
        "bills, then close the month; a month already billed and mailed is said so and left "
        "alone; exit 0 when all were done, else the status of the step that failed (3: nothing "
        "to bill)",
    .options = {{"month", "YYYY-MM", "the month to bill"},
                {"dry-run", "", "bill and print the bill text, but mail nothing"},
                {"yes", "", "bill and mail a month already mailed again"},
                {"require-address", "", "a listed user without an address fails the run"},
                {"wait", "SECONDS", kWaitHelp}},
    .run = runMonthly};

const CommandRegistrar reg(kMonthly);

void say(const QString& text) {
  std::printf("%s\n", qUtf8Printable(text));
  std::fflush(stdout);
}

// When the month YYYY-MM is closed in the ledger: the time it was.
QString closedAt(const QString& month) {
  Database db = Database::open(paths::databasePath());
  for (const accounts::Closing& c : accounts::Ledger(db).closings()) {
    if (c.month() == month) return c.closedAt;
  }
  return QString();
}

ExitStatus runMonthly(const Args& args) {
  if (!args.isEmpty()) return args.usageError();
  // Bounds the bill's wait for an import in progress, as bill --wait does.
  if (const ExitStatus waiting = readWait(args); waiting != ExitStatus::Ok) return waiting;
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
  const QString month = first.toString(QStringLiteral("yyyy-MM"));
  const bool yes = args.isSet("yes");
  if (const auto when = SentBills::monthMailed(month); when && !yes) {
    say(QStringLiteral("monthly: %1 was billed and mailed on %2; nothing done "
                       "(qivctl monthly --yes bills and mails it again)")
            .arg(month, when->toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    return ExitStatus::Ok;
  }
  // The bounds are strict: a record at the start or end instant is outside.
  // From the last second of the month before to the first instant of the
  // month after, every record, stored in whole seconds, falls into exactly
  // one month.
  const QString start = first.addDays(-1).toString(Qt::ISODate);
  const QString end = first.addMonths(1).toString(Qt::ISODate);
  say(QStringLiteral("monthly: billing %1 (after %2 23:59:59, before %3 00:00:00)")
          .arg(month, start, end));

  const ExitStatus billed =
      runCommand("bill", {start, QStringLiteral("23:59:59"), end, QStringLiteral("00:00:00")});
  if (billed == ExitStatus::NothingToBill) {
    QString storeError;
    const auto store = configuredLogStore(std::nullopt, &storeError);
    std::fprintf(stderr,
                 "monthly: nothing to bill for %s: no request of the log store %s between "
                 "those bounds was charged (see above; has the log of the month been "
                 "imported into that store?); nothing mailed\n",
                 qUtf8Printable(month), qUtf8Printable(store ? store->name() : storeError));
    return billed;
  }
  if (billed != ExitStatus::Ok) {
    std::fprintf(stderr,
                 "monthly: %s was not billed (qivctl bill exit status %d); nothing mailed\n",
                 qUtf8Printable(month), static_cast<int>(billed));
    return billed;
  }
  // The bills name the calendar month, not the strict bounds around it.
  showPeriodAs(first.toString(Qt::ISODate), first.addMonths(1).addDays(-1).toString(Qt::ISODate));
  if (args.isSet("dry-run")) {
    const ExitStatus reported = runCommand("report", {});
    std::printf("\n");
    say(QStringLiteral("monthly: %1 billed; nothing mailed (--dry-run)").arg(month));
    return reported;
  }
  QStringList mailArgs;
  if (yes) mailArgs << QStringLiteral("--yes");
  if (args.isSet("require-address")) mailArgs << QStringLiteral("--require-address");
  const ExitStatus mailed = runCommand("mail", mailArgs);
  if (mailed != ExitStatus::Ok) {
    std::fprintf(stderr, "monthly: %s was billed, but its bills were not all mailed\n",
                 qUtf8Printable(month));
    return mailed;
  }
  if (!SentBills::recordMonth(month)) {
    std::fprintf(stderr,
                 "monthly: %s was billed and mailed, but that could not be noted in %s; the "
                 "next run will not know\n",
                 qUtf8Printable(month), qUtf8Printable(paths::sentBillsPath()));
    return ExitStatus::Failed;
  }
  // The bills went out: the month goes into the ledger, unless it is there
  // already (its bills sent again with --yes): that closing stays.
  if (const QString at = closedAt(month); !at.isEmpty()) {
    std::fprintf(stderr,
                 "monthly: %s was closed on %s already and stays so (qivctl reopen %s takes "
                 "the closing back)\n",
                 qUtf8Printable(month), qUtf8Printable(at), qUtf8Printable(month));
  } else if (const ExitStatus closed = runCommand("close", {}); closed != ExitStatus::Ok) {
    std::fprintf(stderr, "monthly: %s was billed and mailed, but not closed\n",
                 qUtf8Printable(month));
    return closed;
  }
  say(QStringLiteral("monthly: %1 billed and mailed").arg(month));
  return ExitStatus::Ok;
}

}  // namespace

}  // namespace qiv::cli
