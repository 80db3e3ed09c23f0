#include "mail/MemberBill.h"

#include "mail/BillText.h"
#include "store/Recordset.h"

namespace qiv {

QString memberBill(const Recordset& report, qint64 no) {
  // No is the row's integer key: a filter on it is the row, whatever the
  // member's name holds.
  Recordset one = report.withFilter(QStringLiteral("No = %1").arg(no));
  return generateBillText(one);
}

}  // namespace qiv
