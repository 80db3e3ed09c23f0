// qivctl report: the bill text over output, as the report window builds it.
#include <QDir>
#include <cstdio>
#include <cstring>

#include "cli/Command.h"
#include "cli/Fonts.h"
#include "cli/ReportOptions.h"
#include "mail/BillPage.h"
#include "mail/BillText.h"
#include "mail/MemberBill.h"
#include "store/Codepage.h"
#include "store/Database.h"
#include "store/Paths.h"
#include "store/Recordset.h"
#include "store/RowCursor.h"

namespace qiv::cli {

namespace {

ExitStatus runReport(const Args& args);

const Command kReport{
    .name = "report",
    .arguments = "",
    .summary =
        "print the bill text over output, sorted or filtered as in the report window "
        "(lines end in CR LF, none after the last)",
    .options = {kSortOption,
                kFilterOption,
                {"each", "USER", "the bill that member alone gets (their own line)"},
                {"encoding", "utf-8|gb18030", "the encoding of the printed text (utf-8)"},
                {"pdf", "FILE",
                 "write the bill as a PDF file, as the report window's 打印 saves it, instead "
                 "of printing the text"}},
    .run = runReport};

const CommandRegistrar reg(kReport);

// The bill text is built inside the try block with the database open read-only, and only the text
// outlives that block; output starts after the database object is gone. One output is made per
// run: a PDF file, or bytes on standard output.
ExitStatus runReport(const Args& args) {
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
      // The first matching row ends the search, and a name that differs only in letter case is no
      // match. memberBill gets the row's No, not the name.
      for (RowCursor row(rs); !row.atEnd() && !found; row.next()) {
        if (row.value("Name").toString() == user) {
          text = memberBill(rs, row.value("No").toLongLong());
          found = true;
        }
      }
      // Without this check an unknown name would leave the text empty, and the command would print
      // nothing and still report success.
      if (!found) {
        std::fprintf(stderr, "错误: output 中没有用户 %s\n", qUtf8Printable(user));
        return ExitStatus::Failed;
      }
    } else {
      text = generateBillText(rs);
    }
  } catch (const DbError& e) {
    // Printed with its "Error:" as the grid windows show it; any other error
    // goes to main's edge.
    std::fprintf(stderr, "错误: %s\n", qUtf8Printable(e.report()));
    return exitStatusOf(e);
  }
  // This branch returns before the encoding step, so --encoding affects printed text only.
  if (args.isSet("pdf")) {
    const QString path = args.value("pdf");
    if (path.isEmpty()) return usageError(kReport, QStringLiteral("--pdf needs a file name"));
    QString why;
    const QString title = args.isSet("each") ? QStringLiteral("账单 %1").arg(args.value("each"))
                                             : QStringLiteral("账单");
    if (!BillPage::writePdf(path, {text}, title, &why)) {
      std::fprintf(stderr, "错误: 无法写入 %s：%s\n",
                   qUtf8Printable(QDir::toNativeSeparators(path)), qUtf8Printable(why));
      return ExitStatus::Failed;
    }
    return ExitStatus::Ok;
  }
  QByteArray bytes = text.toUtf8();
  if (opts->encoding == QLatin1String("gb18030")) {
    // When toCp936 gives nothing, the command fails before the first byte is written, so no
    // partial bill reaches the output.
    const auto converted = toCp936(text);
    if (!converted) {
      std::fprintf(stderr, "错误: 账单内容无法以GB18030编码输出\n");
      return ExitStatus::Failed;
    }
    bytes = *converted;
  }
  // The bytes are written by count and no line end is added, so the output stops where the bill
  // text stops. Buffered output may fail only when it is flushed, so the exit status waits for
  // fflush.
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
  return std::fflush(stdout) == 0 ? ExitStatus::Ok : ExitStatus::Failed;
}

}  // namespace

// Scans the raw argv because main calls this before an application object exists, and the answer
// decides which kind main creates. A true result is needed before BillPage can draw text with
// fonts.
bool needsFonts(int argc, char** argv) {
  // The command is the first word that is no global option or its value.
  int i = 1;
  while (i < argc && argv[i][0] == '-') {
    const bool takesValue =
        std::strcmp(argv[i], "--data-dir") == 0 || std::strcmp(argv[i], "--config-dir") == 0 ||
        std::strcmp(argv[i], "-data-dir") == 0 || std::strcmp(argv[i], "-config-dir") == 0;
    i += takesValue ? 2 : 1;
  }
  if (i >= argc || std::strcmp(argv[i], kReport.name) != 0) return false;
  for (++i; i < argc; ++i) {
    // Both dash forms count because the command's parser reads -pdf as --pdf. The lengths 6 and 5
    // cover each prefix including its equals sign, so --pdf=a.pdf matches and --pdfx does not.
    if (std::strcmp(argv[i], "--pdf") == 0 || std::strcmp(argv[i], "-pdf") == 0 ||
        std::strncmp(argv[i], "--pdf=", 6) == 0 || std::strncmp(argv[i], "-pdf=", 5) == 0)
      return true;
  }
  return false;
}

}  // namespace qiv::cli
