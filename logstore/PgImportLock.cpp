#include "logstore/PgImportLock.h"

#include <QElapsedTimer>
#include <QThread>

#include "logstore/PgConnection.h"
#include "store/LockWait.h"

namespace qiv {

namespace {

// The lock's key, in the two-number space of advisory locks so that it can
// never meet the one-number keys of the progress locks (hashtextextended).
const QString kKey = QStringLiteral("7432961, 23");

}  // namespace

PgImportLock::PgImportLock(PgConnection& c) : c_(c) {
  c_.exec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(kKey));
}

PgImportLock::~PgImportLock() {
  try {
    c_.exec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(kKey));
  } catch (const LogStoreError&) {
    // A lost connection has let go of the lock already.
  }
}

void PgImportLock::waitShared(PgConnection& c) {
  const QString sql = QStringLiteral("SELECT pg_try_advisory_lock_shared(%1)").arg(kKey);
  LockWait wait(QStringLiteral("日志库 %1 正在导入，等导入结束后再读取……").arg(c.storeName()));
  QElapsedTimer waited;
  waited.start();
  while (c.exec(sql).text(0, 0) != QLatin1String("t")) {
    // A question to the server every 20 ms at most, however long the import.
    QThread::msleep(19);
    if (!wait.keepWaiting()) {
      throw LogStoreError(
          QStringLiteral("log store %1: an import into it is still going on (waited %2 s); "
                         "run again when it has ended")
              .arg(c.storeName())
              .arg(double(waited.elapsed()) / 1000.0, 0, 'f', 1));
    }
  }
}

void PgImportLock::releaseShared(PgConnection& c) {
  c.exec(QStringLiteral("SELECT pg_advisory_unlock_shared(%1)").arg(kKey));
}

}  // namespace qiv
