// qivctl mail: generates the bill text and mails it as the report window's
// send button does, then waits for every sender run and reports each result.
#include <QCoreApplication>
#include <cstdio>

#include "cli/Command.h"
#include "cli/ReportOptions.h"
#include "mail/BillText.h"
#include "mail/MailDispatch.h"
#include "mail/MailRunner.h"
#include "mail/SentBills.h"
#include "store/Database.h"
#include "store/Paths.h"
#include "store/Prompter.h"
#include "store/Recordset.h"

namespace qiv::cli {

namespace {

ExitStatus runMail(const Args& args);

const Command kMail{
    .name = "mail",
    .arguments = "",
    .summary =
        "mail the bill text over output to every listed user with an address and wait "
        "for every sender; prints one result per user (sent, failed: REASON, skipped: "
        "no address) and names the users without an address on standard error; exit 0 "
        "when every user with an address had the bill accepted",
    .options = {kSortOption,
                kFilterOption,
                {"each", "", "every member gets a bill of their own line only"},
                {"dry-run", "",
                 "print every message that would be sent; send nothing; exit as the real run "
                 "would"},
                {"yes", "", "send a bill already sent in this billing period again"},
                {"require-address", "",
                 "a listed user without an address fails the run (also the setting "
                 "system/MailRequireAddress=yes)"}},
    .run = runMail};

const CommandRegistrar reg(kMail);

// Shows a plan without sending from it. A run that is not pending already has its result, so that
// text is printed in place of a message; a pending one is printed with its address, the common
// subject and its body.
void printDryRun(const DispatchPlan& plan) {
  for (const MailRun& run : plan.runs) {
    if (run.result != MailRun::Result::Pending) {
      std::printf("%s: %s\n\n", qUtf8Printable(run.name), qUtf8Printable(run.resultText()));
      continue;
    }
    // Works on a copy, as the plan is const. CR LF is replaced before the lone CR; the other way
    // round each pair would become two line feeds. "a\r\nb\rc" comes out as "a\nb\nc".
    QString body = run.text;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    std::printf("To: %s <%s>\nSubject: %s\n\n%s\n\n", qUtf8Printable(run.name),
                qUtf8Printable(run.address), qUtf8Printable(plan.subject), qUtf8Printable(body));
  }
}

void note(const QString& text) { std::fprintf(stderr, "qivctl mail: %s\n", qUtf8Printable(text)); }

// Says on standard error what keeps the dispatch from being whole, and
// whether it ends well: every user with an address had (or, for a dry run,
// would have) the bill, somebody had one, and nobody went without an address
// when every address is required.
bool judge(const DispatchPlan& plan, bool requireAddress, bool dryRun) {
  bool ok = plan.count(MailRun::Result::Failed) == 0 && plan.stateProblems.isEmpty();
  const int due = int(plan.runs.size()) - plan.count(MailRun::Result::Skipped);
  if (due == 0) {
    note(plan.runs.isEmpty() ? QStringLiteral("output lists nobody; nothing was mailed")
                             : QStringLiteral("no listed user has an address; nothing was mailed"));
    ok = false;
  }
  if (!dryRun && plan.count(MailRun::Result::Sent) != due) ok = false;
  if (const QStringList skipped = plan.skipped(); !skipped.isEmpty()) {
    QString text = QStringLiteral("no address, no bill for: ") + skipped.join(QStringLiteral(", "));
    if (requireAddress) {
      text += QStringLiteral(" (every address is required: a failure)");
      ok = false;
    }
    note(text);
  }
  for (const QString& problem : plan.stateProblems) note(problem);
  return ok;
}

ExitStatus runMail(const Args& args) {
  const auto opts = parseReportOptions(args);
  if (!opts) return usageError(kMail);
  const bool dryRun = args.isSet("dry-run"), yes = args.isSet("yes");
  try {
    Database db = Database::open(paths::databasePath(), Database::Mode::ReadOnly);
    Recordset rs = openOutput(db, *opts);
    const QString text = generateBillText(rs);
    MailDispatch dispatch(paths::databasePath());
    const std::optional<bool> each = args.isSet("each") ? std::optional<bool>(true) : std::nullopt;
    DispatchPlan preview = dispatch.prepare(text, rs, each, true);
    const bool requireAddress = args.isSet("require-address") || preview.settings.requireAddress;
    if (dryRun) printDryRun(preview);
    const QString period = SentBills::currentPeriod();
    QStringList texts;
    for (const MailRun& r : preview.runs)
      if (r.result == MailRun::Result::Pending) texts << r.text;
    if (const auto when = SentBills::lastSent(period, texts); when && !yes) {
      const QString q = QStringLiteral("这份账单已于 %1 发送过（同一计费期间），要再次发送吗？")
                            .arg(when->toString(QStringLiteral("yyyy-MM-dd HH:mm")));
      if (!prompter().askYesNo(q + QStringLiteral("（qivctl mail --yes 再次发送）"),
                               QStringLiteral("请选择"), Prompter::Icon::Question))
        return ExitStatus::Failed;
    }
    if (dryRun) {
      // What the real run would need before it sends anything.
      MailDispatch::checkSending(preview);
      return judge(preview, requireAddress, true) ? ExitStatus::Ok : ExitStatus::Failed;
    }
    MailRunner runner(dispatch.prepare(text, rs, each), period);
    runner.start();
    runner.waitForFinished();
    const DispatchPlan& plan = runner.plan();
    for (const MailRun& run : plan.runs) {
      if (run.result == MailRun::Result::Skipped)
        std::printf("%s: %s\n", qUtf8Printable(run.name), qUtf8Printable(run.resultText()));
      else
        std::printf("%s %s: %s\n", qUtf8Printable(run.name), qUtf8Printable(run.address),
                    qUtf8Printable(run.resultText()));
    }
    std::printf("sent %d, failed %d, skipped %d\n", plan.count(MailRun::Result::Sent),
                plan.count(MailRun::Result::Failed), plan.count(MailRun::Result::Skipped));
    std::fflush(stdout);
    return judge(plan, requireAddress, false) ? ExitStatus::Ok : ExitStatus::Failed;
  } catch (const DbError& e) {
    // Printed with its "Error:" as the grid windows show it; any other error
    // goes to main's edge.
    std::fprintf(stderr, "错误: %s\n", qUtf8Printable(e.report()));
    return exitStatusOf(e);
  }
}

}  // namespace

}  // namespace qiv::cli
