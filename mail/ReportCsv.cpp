#include "mail/ReportCsv.h"

#include "mail/ReportFigures.h"
#include "store/Recordset.h"

namespace qiv::report {

namespace {

void appendField(QByteArray& out, const QString& value) {
  const QByteArray bytes = value.toUtf8();
  bool quote = false;
  for (char c : bytes) quote = quote || c == ',' || c == '"' || c == '\r' || c == '\n';
  if (!quote) {
    out += bytes;
    return;
  }
  out += '"';
  for (char c : bytes) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

QByteArray csv(Recordset& rows) {
  QByteArray out("\xEF\xBB\xBF");
  for (int c = 0; c < rows.fieldCount(); ++c) {
    if (c) out += ',';
    appendField(out, rows.fieldName(c));
  }
  out += "\r\n";
  for (qint64 i = 0; rows.reach(i); ++i) {
    const Recordset::Row& row = rows.row(i);
    for (int c = 0; c < row.size(); ++c) {
      if (c) out += ',';
      appendField(out, exact(row.at(c)));
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace qiv::report
