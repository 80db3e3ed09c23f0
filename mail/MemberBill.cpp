#include "mail/MemberBill.h"

#include "mail/BillText.h"
#include "store/Recordset.h"
#include "store/RowCursor.h"

namespace qiv {

namespace {

MemberValues& provider() {
  static MemberValues p;
  return p;
}

}  // namespace

void setMemberValues(MemberValues p) { provider() = std::move(p); }

QString memberBill(const Recordset& report, qint64 no) {
  // No is the row's integer key: a filter on it is the row, whatever the
  // member's name holds.
  Recordset one = report.withFilter(QStringLiteral("No = %1").arg(no));
  QHash<QString, QString> extra;
  if (provider()) {
    RowCursor row(one);
    if (!row.atEnd()) extra = provider()(row.value("Name").toString());
  }
  return generateBillText(one, extra);
}

}  // namespace qiv
