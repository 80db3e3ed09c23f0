#include "mail/MemberBill.h"

#include "mail/BillText.h"
#include "store/Recordset.h"

namespace qiv {

QString memberBill(Recordset& report) {
  // No is the row's integer key: a filter on it is the row, whatever the
  // member's name holds.
  const qint64 no = report.value("No").toLongLong();
  Recordset one = report.withFilter(QStringLiteral("No = %1").arg(no));
  return generateBillText(one);
}

}  // namespace qiv
