// bench_grid [N]: fills groups with N rows (default 1,000,000) in a temporary
// qiv.db and times, in one run, opening the data source of a grid window
// (what the operator waits for), a sort through the data source, and reading
// every row of the same record set.
#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "gui/ui/DataSource.h"
#include "store/Database.h"

using namespace qiv;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  QTemporaryDir dir;
  const QString path = dir.path() + "/qiv.db";
  {
    Database db = Database::open(path);
    db.exec(QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k "
                           "WHERE i < %1) INSERT INTO groups (\"group\", name) "
                           "SELECT 'g' || (i % 50), 'user' || i FROM k")
                .arg(n));
  }

  DataSource ds;
  ds.setDatabasePath(path);
  ds.setRecordSource(QStringLiteral("Groups"));
  auto t = std::chrono::steady_clock::now();
  ds.refresh();
  const double open = seconds(t);
  const int firstRows = ds.rowCount();

  t = std::chrono::steady_clock::now();
  ds.setRecordset(ds.recordset().withSort(QStringLiteral("[name] desc")));
  const double sort = seconds(t);

  t = std::chrono::steady_clock::now();
  const qint64 all = ds.recordset().recordCount();
  const double full = seconds(t);

  std::printf("rows %lld, shown at open %d\n", static_cast<long long>(all), firstRows);
  std::printf("open %.4f s, sort (first rows) %.4f s, read all %.3f s\n", open, sort, full);
  std::printf("read all / open = %.0f\n", open > 0 ? full / open : 0.0);
  return 0;
}
