/*
 * Warns members by mail in two stages. First a row per member past the share is put into
 * warningmails for the open period; then the rows still without a SentAt are mailed one by one and
 * stamped on success. The table thus serves as both queue and memory: a failed or skipped mail
 * keeps its empty SentAt and is picked up by a later call in the same period.
 */
#include "accounts/WarningMail.h"

#include <QDateTime>

#include "accounts/Money.h"
#include "accounts/MonthSoFar.h"
#include "accounts/Overdue.h"
#include "mail/MailDispatch.h"
#include "mail/MailRunner.h"
#include "store/Database.h"
#include "store/Recordset.h"
#include "store/Settings.h"

namespace qiv::accounts {

// Text that is not a whole number, such as "85%", and numbers outside 0 to 100 give 80.
int warnShare() {
  bool ok = false;
  const int v = ReadSetting(QStringLiteral("qiv"), QStringLiteral("accounts"),
                            QStringLiteral("WarnShare"), QStringLiteral("80"))
                    .trimmed()
                    .toInt(&ok);
  return ok && v >= 0 && v <= 100 ? v : 80;
}

bool pastWarning(qint64 available, qint64 limit, int share) {
  // In whole numbers: (limit − available) × 100 > share × limit.
  const __int128 used = __int128(limit) - available;
  // With limit 1000 and share 80, 150 available means 850 used: 85000 > 80000 warns. At 200
  // available the sides are equal and nothing is sent. 128 bits keep the products from
  // overflowing.
  return used * 100 > __int128(share) * limit && used > 0;
}

WarningResult sendWarnings(Database& db, const QDate& today) {
  WarningResult result;
  const int share = warnShare();
  const PeriodKeys period = openPeriod(db, today);
  // Seventeen significant digits tell any two doubles apart, so a period keeps one key of its own.
  const QString periodKey = QString::number(period.start, 'g', 17);
  {
    Transaction tx(db);
    // An unsent row gets the new amount on conflict; a sent one is left alone, which holds it to
    // one mail a period.
    Statement add = db.prepare(QStringLiteral(
        "INSERT INTO warningmails (Name, PeriodStart, SentAt, AvailableFen) VALUES (?1, ?2, '', ?3)"
        " ON CONFLICT (Name, PeriodStart) DO UPDATE SET AvailableFen = excluded.AvailableFen"
        " WHERE SentAt = ''"));
    for (const Standing& s : standings(db)) {
      if (!pastWarning(s.available(), s.limit, share)) continue;
      add.bindText(1, s.name).bindText(2, periodKey).bindInt64(3, s.available());
      add.run();
      add.reset();
    }
    tx.commit();
  }
  QHash<QString, Standing> by;
  for (const Standing& s : standings(db)) by.insert(s.name.toLower(), s);
  struct Pending {
    qint64 no;
    QString name;
  };
  QList<Pending> pending;
  {
    Statement st = db.prepare(QStringLiteral(
        "SELECT rowid, Name FROM warningmails WHERE SentAt = '' AND PeriodStart = ?1"));
    st.bindText(1, periodKey);
    while (st.step()) pending.append({st.int64(0), st.text(1)});
  }
  // Returns before the dispatch is made, so unusable mail settings raise nothing when nobody is to
  // be warned.
  if (pending.isEmpty()) return result;
  Recordset all(db, QStringLiteral("warnmailto"), RecordsetType::Snapshot);
  MailDispatch dispatch(db.path());
  for (const Pending& p : pending) {
    const Standing s = by.value(p.name.toLower());
    const QString text =
        QStringLiteral(
            "%1：\r\n\r\n截至 %2，您的余额为 %3 元，本期至今的费用为 %4 元，"
            "信用额度 %5 元，可用 %6 元，已用去额度的%7%以上。请及时缴费；"
            "超出额度后将无法上网。\r\n")
            .arg(s.name, today.toString(Qt::ISODate), amountText(s.balance), amountText(s.month),
                 amountText(s.limit), amountText(s.available()))
            .arg(share);
    // One run per member, because each text carries that member's own figures.
    Recordset one = all.withFilter(QStringLiteral("No = %1").arg(p.no));
    MailRunner runner(dispatch.prepare(text, one, false), QStringLiteral("余额提醒"));
    runner.start();
    runner.waitForFinished();
    for (const MailRun& run : runner.plan().runs) {
      if (run.result == MailRun::Result::Sent) {
        ++result.sent;
        // Stamped straight after its run, so an exception at a later member does not cause this
        // mail to be sent again.
        db.prepare(QStringLiteral("UPDATE warningmails SET SentAt = ?2 WHERE rowid = ?1"))
            .bindInt64(1, p.no)
            .bindText(2,
                      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
            .run();
      } else if (run.result == MailRun::Result::Skipped) {
        ++result.skipped;
      } else {
        ++result.failed;
      }
    }
  }
  return result;
}

}  // namespace qiv::accounts
