/*
 * Builds the whole CSV in memory, first the field names and then rows until reach() returns false,
 * so an empty record set still yields its header.
 */
#include "mail/ReportCsv.h"

#include "mail/ReportFigures.h"
#include "store/CsvWriter.h"
#include "store/Recordset.h"

namespace qiv::report {

QByteArray csv(Recordset& rows) {
  CsvWriter out("\xEF\xBB\xBF");
  for (int c = 0; c < rows.fieldCount(); ++c) out.field(rows.fieldName(c).toUtf8());
  out.endLine();
  for (qint64 i = 0; rows.reach(i); ++i) {
    const Recordset::Row& row = rows.row(i);
    for (int c = 0; c < row.size(); ++c) out.field(exact(row.at(c)).toUtf8());
    out.endLine();
  }
  return out.bytes();
}

}  // namespace qiv::report
