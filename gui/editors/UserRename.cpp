/*
 * Carries a changed user name over to the emails table, after counting the rows that still use the
 * old name and asking the operator. Database errors end in a message box and do not reach the
 * caller.
 */
#include "gui/editors/UserRename.h"

#include "store/Database.h"
#include "store/DbError.h"
#include "store/Paths.h"
#include "store/Prompter.h"

namespace qiv::editors {

void offerToCarryRename(const QString& databasePath, const DataSource::RowValues& before,
                        const DataSource::RowValues& after) {
  const QString oldName = before.value(QStringLiteral("name")).toString();
  const QString newName = after.value(QStringLiteral("name")).toString();
  // Only a change from one non-empty name to another counts as a rename; the comparison is exact,
  // so a change of case alone counts too.
  if (oldName.isEmpty() || newName.isEmpty() || oldName == newName) return;
  try {
    Database db = Database::open(databasePath.isEmpty() ? paths::databasePath() : databasePath);
    Statement count = db.prepare(QStringLiteral("SELECT count(*) FROM emails WHERE name = ?1"));
    count.bindText(1, oldName);
    const qint64 rows = count.step() ? count.int64(0) : 0;
    // No address row uses the old name, so the operator is not asked.
    if (rows == 0) return;
    const QString ask = QStringLiteral(
                            "用户名“%1”已改为“%2”。信箱地址表中还有 %3 行用“%1”，"
                            "要一并改为“%2”吗？\n不改的话，%2 收不到账单。")
                            .arg(oldName, newName)
                            .arg(rows);
    // Nothing has been written up to here, so any answer but Yes leaves the address table as it
    // was.
    if (!prompter().askYesNo(ask, QStringLiteral("请选择"), Prompter::Icon::Question)) return;
    Statement carry = db.prepare(QStringLiteral("UPDATE emails SET name = ?1 WHERE name = ?2"));
    carry.bindText(1, newName);
    carry.bindText(2, oldName);
    carry.run();
  } catch (const DbError& e) {
    prompter().message(e.explained(QStringLiteral("错误:")), QStringLiteral("错误"),
                       Prompter::Icon::Exclamation);
  }
}

}  // namespace qiv::editors
