// Times, in one run, the import of a synthetic Squid access.log and the bare
// insertion of the same rows, already parsed, through one prepared statement in
// one transaction, and prints both and their ratio.
//
//   bench_import [LINES]   (default 1000000)
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "import/ProxyInserter.h"
#include "import/SquidImporter.h"
#include "store/Database.h"

using namespace qiv;

namespace {

QByteArray makeLog(int lines) {
  std::mt19937 gen(7);
  auto rng = [&gen] { return unsigned(gen()); };
  QByteArray out;
  out.reserve(qsizetype(lines) * 130);
  qint64 t = 1797900000;
  int ms = 0;
  char buf[512];
  for (int i = 0; i < lines; ++i) {
    ms += int(rng() % 400);
    t += ms / 1000;
    ms %= 1000;
    const int user = int(rng() % 200);
    const bool hit = rng() % 20 == 0;
    char server[32];
    if (hit) {
      std::snprintf(server, sizeof server, "HIER_NONE/-");
    } else {
      std::snprintf(server, sizeof server, "HIER_DIRECT/%u.%u.%u.%u", 1 + rng() % 223, rng() % 256,
                    rng() % 256, 1 + rng() % 254);
    }
    const int n = std::snprintf(
        buf, sizeof buf,
        "%lld.%03d %6u 10.%u.%u.%u %s/200 %u GET http://site%u.example.com/page/%u.html user%03d "
        "%s text/html\n",
        static_cast<long long>(t), ms, rng() % 90000, user / 100, user % 100, 1 + user % 250,
        hit ? "TCP_MEM_HIT" : "TCP_MISS", 200 + rng() % 200000, rng() % 5000, rng() % 100000, user,
        server);
    out.append(buf, n);
  }
  return out;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
  QTemporaryDir dir;
  const QString logPath = dir.path() + "/access.log";
  const QByteArray text = makeLog(lines);
  {
    QFile f(logPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(logPath));
      return 1;
    }
  }

  try {
    SquidImportOptions options;
    options.utc = true;

    // The rows the import will add, parsed beforehand; their texts point into
    // the log text held in memory.
    Database bare = Database::open(dir.path() + "/bare.db");
    std::vector<ProxyRow> rows;
    rows.reserve(size_t(lines));
    {
      SquidImporter parser(bare, options);
      const char* p = text.constData();
      const char* const end = p + text.size();
      while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        ProxyRow row;
        const char* why = nullptr;
        if (parser.convert(std::string_view(p, size_t(nl - p)), &row, &why) ==
            SquidImporter::Outcome::Row) {
          rows.push_back(row);
        }
        p = nl + 1;
      }
    }

    const auto t0 = std::chrono::steady_clock::now();
    {
      Transaction tx(bare);
      ProxyInserter inserter(bare);
      for (const ProxyRow& row : rows) inserter.insert(row);
      inserter.flush();
      inserter.flush();
      tx.commit();
    }
    const double bareTime = seconds(std::chrono::steady_clock::now() - t0);

    Database imported = Database::open(dir.path() + "/import.db");
    const auto t1 = std::chrono::steady_clock::now();
    SquidImporter importer(imported, options);
    const SquidFileResult r = importer.run({logPath}).front();
    const double importTime = seconds(std::chrono::steady_clock::now() - t1);
    if (size_t(r.rowsAdded) != rows.size()) {
      std::fprintf(stderr, "import added %lld rows, expected %zu\n",
                   static_cast<long long>(r.rowsAdded), rows.size());
      return 1;
    }

    // What the log date index costs the import: the same import into a file
    // without it, three times each in turns, the best of each.
    double withIndex = 1e9;
    double withoutIndex = 1e9;
    for (int round = 0; round < 3; ++round) {
      for (const bool index : {false, true}) {
        const QString path = dir.path() + QStringLiteral("/round%1%2.db").arg(round).arg(index);
        Database db = Database::open(path);
        if (!index) db.exec(QStringLiteral("DROP INDEX proxy_logdate"));
        const auto t = std::chrono::steady_clock::now();
        SquidImporter again(db, options);
        again.run({logPath});
        const double took = seconds(std::chrono::steady_clock::now() - t);
        double& best = index ? withIndex : withoutIndex;
        best = std::min(best, took);
        db.close();
        QFile::remove(path);
      }
    }

    std::printf("log: %d lines, %.1f MB; rows: %zu\n", lines, text.size() / 1e6, rows.size());
    std::printf("bare insertion of the parsed rows: %.3f s\n", bareTime);
    std::printf("import of the log file:            %.3f s\n", importTime);
    std::printf("ratio import / bare insertion:     %.2f\n", importTime / bareTime);
    std::printf("import without the log date index: %.3f s, with it: %.3f s, ratio %.3f\n",
                withoutIndex, withIndex, withIndex / withoutIndex);
  } catch (const DbError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
