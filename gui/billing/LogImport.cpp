/*
 * Imports Squid logs on a worker thread while the caller's window stays responsive, and words the
 * result for the operator. run reads the settings into a Plan, starts importOn with it and waits
 * in a local event loop, where a timer passes the lines read so far to tick. The worker fills the
 * shared Outcome, whose warnings are guarded by a mutex; the rest is read only after the thread
 * has ended. summary then turns that Outcome into text.
 */
#include "gui/billing/LogImport.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <memory>

#include "logstore/LogStoreUrl.h"
#include "logstore/PgConnection.h"
#include "logstore/PgImporter.h"
#include "store/Database.h"
#include "store/DbError.h"
#include "store/Paths.h"
#include "store/Settings.h"

namespace qiv {

namespace {

// The choices of the section "import" that qivctl reads too; a value that is
// not one of them stops the run, as it stops qivctl.
bool readOptions(SquidImportOptions* o, QString* error) {
  // Accepts exactly two texts and sets the flag for the second: user-case "lower" gives userLower
  // true, "keep" gives false.
  const auto choice = [&](const char* key, const QString& first, const QString& second,
                          bool* isSecond) {
    const QString v =
        ReadSetting(QStringLiteral("qiv"), QStringLiteral("import"), QLatin1String(key), first);
    if (v != first && v != second) {
      *error = QStringLiteral("设置 import/%1 只能是 %2 或 %3，而不是“%4”")
                   .arg(QLatin1String(key), first, second, v);
      return false;
    }
    *isSecond = v == second;
    return true;
  };
  // Stops at the first bad setting, so error names that one.
  return choice("user-case", QStringLiteral("keep"), QStringLiteral("lower"), &o->userLower) &&
         choice("user-realm", QStringLiteral("keep"), QStringLiteral("strip"), &o->stripRealm);
}

// What the run needs from the settings, read on the window's thread.
struct Plan {
  SquidImportOptions options;
  LogStoreTarget target;
  // Used by the import into qiv.db and by the connection that watches its progress.
  QString databasePath;
};

// The work itself, on the import's thread; every connection is its own.
void importOn(const QStringList& files, const Plan& plan, LogImport::Outcome* out, QMutex* lock) {
  const auto warn = [out, lock](const QString& text) {
    const QMutexLocker hold(lock);
    out->warnings << text;
  };
  // Exceptions have to end here, as one leaving the thread's function would end the program. files
  // is assigned only when the importer returns, so after a failure it stays empty.
  try {
    if (plan.target.postgres) {
      PgConnection c = PgConnection::open(plan.target.url);
      PgImporter importer(c, plan.options, PgImporter::defaultProxyName(), warn);
      out->files = importer.run(files);
    } else {
      Database db = Database::open(plan.databasePath);
      SquidImporter importer(db, plan.options, warn);
      out->files = importer.run(files);
    }
  } catch (const DbError& e) {
    out->failure = e.report(QStringLiteral("错误:"));
  } catch (const Error& e) {
    out->failure = e.message();
  }
}

// The lines reached in the files so far, from the importer's bookkeeping in
// qiv.db; -1 when it cannot be read (a PostgreSQL store, a locked file).
qint64 linesSoFar(Database* db, const QStringList& files) {
  if (!db) return -1;
  try {
    qint64 n = 0;
    Statement st = db->prepare(QStringLiteral("SELECT Lines FROM importstate WHERE Path = ?"));
    for (const QString& f : files) {
      // A statement that has been stepped must be reset before it takes a new binding. A path
      // without a row adds nothing to the sum.
      st.reset();
      st.bindText(1, f);
      while (st.step()) n += st.int64(0);
    }
    return n;
  } catch (const Error&) {
    return -1;
  }
}

}  // namespace

LogImport::Outcome LogImport::run(const QStringList& files,
                                  const std::function<void(qint64)>& tick) {
  Outcome out;
  QMutex lock;
  Plan plan;
  plan.databasePath = paths::databasePath();
  try {
    QString error;
    const auto target = configuredLogStore(std::nullopt, &error);
    if (!target) {
      out.failure = error;
    } else if (readOptions(&plan.options, &error)) {
      plan.target = *target;
    } else {
      out.failure = error;
    }
  } catch (const Error& e) {
    out.failure = e.message();
  }
  // A settings problem ends the run before a thread exists or a log is touched.
  if (!out.failure.isEmpty()) return out;
  // The lines before this run, so that the count starts at 0.
  std::unique_ptr<Database> watch;
  try {
    // A connection of its own, since the worker's belongs to its thread; without one, linesSoFar
    // gives -1.
    if (!plan.target.postgres)
      watch =
          std::make_unique<Database>(Database::open(plan.databasePath, Database::Mode::ReadOnly));
  } catch (const Error&) {
    watch.reset();  // the run itself says what is wrong
  }
  const qint64 before = linesSoFar(watch.get(), files);

  // The lambda refers to locals of this function, which is sound only because run does not return
  // before wait().
  QThread* worker = QThread::create([&] { importOn(files, plan, &out, &lock); });
  QEventLoop loop;
  QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
  QTimer timer;
  // The timer fires on the calling thread, so tick may touch widgets. With 1200 lines before and
  // 1500 now it gets 300; if either count failed it gets -1.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = linesSoFar(watch.get(), files);
    if (tick) tick(now < 0 || before < 0 ? -1 : now - before);
  });
  timer.start(200);
  worker->start();
  // A worker that finishes after this test still ends the loop: its finished signal is queued to
  // this thread and delivered inside exec.
  if (!worker->isFinished()) loop.exec();
  // The signal comes shortly before the thread is really gone, and a running QThread must not be
  // deleted.
  worker->wait();
  delete worker;
  return out;
}

// One line per file, then the failure, then the rejected lines. complete becomes false for a wrong
// format, a read error, a failure or any rejected line; a partial last line or a shortened file
// alone leaves it true.
QString LogImport::summary(const Outcome& o, bool* complete) {
  QStringList parts;
  bool ok = o.failure.isEmpty();
  qint64 rejected = 0;
  for (const SquidFileResult& r : o.files) {
    const QString name = QDir::toNativeSeparators(r.path);
    if (!r.wrongFormat.isEmpty()) {
      parts << QStringLiteral("%1：无法计费的格式：%2").arg(name, r.wrongFormat);
      ok = false;
      // Nothing was counted for such a file, so its totals are left out.
      continue;
    }
    QString line = QStringLiteral("%1：读取 %2 行，新增 %3 条记录")
                       .arg(name)
                       .arg(r.linesRead)
                       .arg(r.rowsAdded);
    if (r.denied) line += QStringLiteral("（其中 %1 条是被拒绝的请求，不计费）").arg(r.denied);
    line += QStringLiteral("，跳过 %1 行").arg(r.skipped());
    if (r.rejected) line += QStringLiteral("，无法识别 %1 行").arg(r.rejected);
    if (r.partialLine) line += QStringLiteral("；最后一行不完整，留待下次导入");
    if (r.shorter) line += QStringLiteral("；文件比上次导入的部分还短，没有读取");
    if (!r.error.isEmpty()) {
      line += QStringLiteral("；读取出错：%1").arg(r.error);
      ok = false;
    }
    parts << line + QStringLiteral("。");
    // Summed over the files, so that the hint about the rejected table appears once.
    rejected += r.rejected;
  }
  if (!o.failure.isEmpty()) parts << QStringLiteral("导入没有完成：%1").arg(o.failure);
  if (rejected) {
    ok = false;
    parts << QStringLiteral(
                 "无法识别的 %1 行保存在 rejected 表中（格式改对后可用 qivctl import "
                 "--retry-rejected 再导入），开头几行：")
                 .arg(rejected);
    parts << o.warnings;
  }
  if (complete) *complete = ok;
  return parts.join(QLatin1Char('\n'));
}

}  // namespace qiv
