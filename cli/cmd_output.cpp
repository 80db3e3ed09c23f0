// qivctl output: the result table as CSV (RFC 4180, UTF-8).
#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <string>

#include "cli/Command.h"
#include "store/CsvWriter.h"
#include "store/Database.h"
#include "store/Paths.h"

namespace qiv::cli {

namespace {

ExitStatus runOutput(const Args& args);

const Command kOutput{.name = "output",
                      .arguments = "",
                      .summary = "print the result table output as CSV, in table order",
                      .run = runOutput};

const CommandRegistrar reg(kOutput);

// The one list makes both the header line and the SELECT, so the index of a name here is also the
// column number that appendValue() reads. A column added or moved here changes both together.
const char* const kColumns[] = {
    "No",           "GroupName",     "Name",           "FreeSent",
    "FreeRecvd",    "FreeConnect",   "CheapSent",      "CheapRecvd",
    "CheapConnect", "ExpensiveSent", "ExpensiveRecvd", "ExpensiveConnect",
    "TotalSent",    "TotalRecvd",    "TotalConnect",   "TotalFee",
    "Note"};

// A value as CSV text: reals in their shortest exact form, Null empty.
void appendValue(CsvWriter& line, sqlite3_stmt* st, int col) {
  // Room for the longest number: a 64-bit integer takes at most 20 characters and the shortest
  // form of a double at most 24, so to_chars() cannot run out of space.
  char buf[64];
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL:
      line.field({});
      return;
    case SQLITE_INTEGER: {
      const auto end = std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(st, col)).ptr;
      line.field(QByteArrayView(buf, end - buf));
      return;
    }
    case SQLITE_FLOAT: {
      // A whole real loses its point here: 3.0 is written as "3", the same as the integer 3.
      const auto end = std::to_chars(buf, buf + sizeof buf, sqlite3_column_double(st, col)).ptr;
      line.field(QByteArrayView(buf, end - buf));
      return;
    }
    default: {
      // The text is fetched before its byte count is asked for, because fetching may convert the
      // value to UTF-8 and the count must be that of the converted form. A null pointer gives an
      // empty field.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      line.field(QByteArrayView(p, p ? sqlite3_column_bytes(st, col) : 0));
    }
  }
}

void print(const CsvWriter& line) {
  std::fwrite(line.bytes().constData(), 1, size_t(line.bytes().size()), stdout);
}

ExitStatus runOutput(const Args& args) {
  if (!args.isEmpty()) return usageError(kOutput);
  try {
    Database db = Database::open(paths::databasePath());
    std::string sql = "SELECT ";
    CsvWriter line;
    for (size_t i = 0; i < std::size(kColumns); ++i) {
      if (i) sql += ", ";
      sql += kColumns[i];
      line.field(kColumns[i]);
    }
    sql += " FROM output ORDER BY rowid";
    line.endLine();
    print(line);
    Statement st = db.prepare(QString::fromStdString(sql));
    while (st.step()) {
      line.clear();
      for (int c = 0; c < int(std::size(kColumns)); ++c) appendValue(line, st.handle(), c);
      line.endLine();
      print(line);
    }
    return ExitStatus::Ok;
  } catch (const DbError& e) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(e.report(QStringLiteral("错误:"))));
    return ExitStatus::DatabaseTrouble;
  }
}

}  // namespace

}  // namespace qiv::cli
