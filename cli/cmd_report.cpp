// qivctl report: the bill text over output, as the report window builds it.
#include <cstdio>

#include "cli/Command.h"
#include "cli/ReportOptions.h"
#include "mail/BillText.h"
#include "mail/MemberBill.h"
#include "store/Codepage.h"
#include "store/Database.h"
#include "store/Paths.h"
#include "store/Recordset.h"
#include "store/RowCursor.h"

namespace qiv::cli {

namespace {

int runReport(const Args& args);

const Command kReport{
    .name = "report",
    .arguments = "",
    .summary =
        "print the bill text over output, sorted or filtered as in the report window "
        "(lines end in CR LF, none after the last)",
    .options = {kSortOption,
                kFilterOption,
                {"each", "USER", "the bill that member alone gets (their own line)"},
                {"encoding", "utf-8|gb18030", "the encoding of the printed text (utf-8)"}},
    .run = runReport};

const CommandRegistrar reg(kReport);

int runReport(const Args& args) {
  const auto opts = parseReportOptions(args);
  if (!opts) return usageError(kReport);
  QString text;
  try {
    Database db = Database::open(paths::databasePath(), Database::Mode::ReadOnly);
    Recordset rs = openOutput(db, *opts);
    if (args.isSet("each")) {
      const QString user = args.value("each");
      // The name compared as a value, exactly as the dispatch finds it.
      bool found = false;
      for (RowCursor row(rs); !row.atEnd() && !found; row.next()) {
        if (row.value("Name").toString() == user) {
          text = memberBill(rs, row.value("No").toLongLong());
          found = true;
        }
      }
      if (!found) {
        std::fprintf(stderr, "错误: output 中没有用户 %s\n", qUtf8Printable(user));
        return 1;
      }
    } else {
      text = generateBillText(rs);
    }
  } catch (const DbError& e) {
    // Printed with its "Error:" as the grid windows show it; any other error
    // goes to main's edge.
    std::fprintf(stderr, "错误: %s\n", qUtf8Printable(e.report()));
    return e.exitStatus();
  }
  QByteArray bytes = text.toUtf8();
  if (opts->encoding == QLatin1String("gb18030")) {
    const auto converted = toCp936(text);
    if (!converted) {
      std::fprintf(stderr, "错误: 账单内容无法以GB18030编码输出\n");
      return 1;
    }
    bytes = *converted;
  }
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

}  // namespace qiv::cli
