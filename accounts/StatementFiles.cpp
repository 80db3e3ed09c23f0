/*
 * Renders the lines of a statement of account as CSV or as an HTML page, both built in memory, and
 * writes such bytes to disk. The two renderers take the lines in the order given and compute no
 * balances; amounts go through amountText in both, so the figures read alike.
 */
#include "accounts/StatementFiles.h"

#include <QSaveFile>

#include "accounts/AccountsError.h"
#include "accounts/Money.h"
#include "store/CsvWriter.h"

namespace qiv::accounts {

namespace {

// toHtmlEscaped covers <, >, & and the double quote but leaves the apostrophe, which is replaced
// here.
QString escaped(const QString& s) {
  QString out = s.toHtmlEscaped();
  out.replace(u'\'', QStringLiteral("&#39;"));
  return out;
}

const char* const kStyle =
    "body{font-family:sans-serif;margin:2em;color:#222}"
    "table{border-collapse:collapse}th,td{padding:.3em .8em;border-bottom:1px solid #ddd}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}td.neg{color:#b00}";

}  // namespace

QByteArray statementCsv(const std::vector<StatementLine>& lines) {
  CsvWriter w("\xEF\xBB\xBF");
  for (const char* h : {"日期", "摘要", "金额", "余额"}) w.field(h);
  w.endLine();
  for (const StatementLine& l : lines) {
    w.field(l.date.toString(Qt::ISODate).toUtf8());
    w.field(l.what.toUtf8());
    w.field(amountText(l.amount).toUtf8());
    w.field(amountText(l.balance).toUtf8());
    w.endLine();
  }
  return w.bytes();
}

QByteArray statementHtml(const QString& member, const std::vector<StatementLine>& lines,
                         const QString& title) {
  const QString heading = (title.isEmpty() ? QString() : escaped(title) + QStringLiteral(" · ")) +
                          QStringLiteral("对账单 ") + escaped(member);
  // The policy forbids loading anything, so inline style has to be allowed for kStyle to apply.
  // Both values go into one arg() call, which replaces in a single pass: a member name containing
  // %2 stays plain text.
  QString h = QStringLiteral(
                  "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
                  "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                  "style-src 'unsafe-inline'\">\n<title>%1</title>\n<style>%2</style>\n</head>\n"
                  "<body>\n<h1>%1</h1>\n<table id=\"statement\">\n"
                  "<tr><th>日期</th><th>摘要</th><th>金额</th><th>余额</th></tr>\n")
                  .arg(heading, QString::fromLatin1(kStyle));
  for (const StatementLine& l : lines) {
    // A negative figure turns the class into "n neg", which kStyle shows in red.
    h += QStringLiteral(
             "<tr><td>%1</td><td>%2</td><td class=\"n%3\">%4</td><td class=\"n%5\">%6</td></tr>\n")
             .arg(l.date.toString(Qt::ISODate), escaped(l.what),
                  l.amount < 0 ? QStringLiteral(" neg") : QString(), amountText(l.amount),
                  l.balance < 0 ? QStringLiteral(" neg") : QString(), amountText(l.balance));
  }
  // The closing balance is that of the last line; a statement without lines shows zero.
  const qint64 last = lines.empty() ? 0 : lines.back().balance;
  h += QStringLiteral("</table>\n<p id=\"balance\">余额：%1 元</p>\n</body>\n</html>\n")
           .arg(amountText(last));
  return h.toUtf8();
}

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
  QSaveFile f(path);
  // Only commit() renames the temporary file into place, so a failed open or short write leaves
  // the old file as it was.
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
    throw AccountsError(QStringLiteral("%1: 无法写入: %2").arg(path, f.errorString()));
  }
}

}  // namespace qiv::accounts
