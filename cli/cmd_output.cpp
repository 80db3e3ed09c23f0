// qivctl output: the result table as CSV (RFC 4180, UTF-8).
#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <string>

#include "cli/Command.h"
#include "store/Database.h"
#include "store/Paths.h"

namespace qiv::cli {

namespace {

int runOutput(const Args& args);

const Command kOutput{.name = "output",
                      .arguments = "",
                      .summary = "print the result table output as CSV, in table order",
                      .run = runOutput};

const CommandRegistrar reg(kOutput);

const char* const kColumns[] = {
    "No",           "GroupName",     "Name",           "FreeSent",
    "FreeRecvd",    "FreeConnect",   "CheapSent",      "CheapRecvd",
    "CheapConnect", "ExpensiveSent", "ExpensiveRecvd", "ExpensiveConnect",
    "TotalSent",    "TotalRecvd",    "TotalConnect",   "TotalFee",
    "Note"};

void appendField(std::string& line, const char* p, size_t n) {
  bool quote = false;
  for (size_t i = 0; i < n && !quote; ++i) {
    quote = p[i] == ',' || p[i] == '"' || p[i] == '\r' || p[i] == '\n';
  }
  if (!quote) {
    line.append(p, n);
    return;
  }
  line += '"';
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '"') line += '"';
    line += p[i];
  }
  line += '"';
}

// A value as CSV text: reals in their shortest exact form, Null empty.
void appendValue(std::string& line, sqlite3_stmt* st, int col) {
  char buf[64];
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL:
      return;
    case SQLITE_INTEGER: {
      const auto end = std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(st, col)).ptr;
      line.append(buf, size_t(end - buf));
      return;
    }
    case SQLITE_FLOAT: {
      const auto end = std::to_chars(buf, buf + sizeof buf, sqlite3_column_double(st, col)).ptr;
      line.append(buf, size_t(end - buf));
      return;
    }
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      appendField(line, p ? p : "", size_t(sqlite3_column_bytes(st, col)));
    }
  }
}

int runOutput(const Args& args) {
  if (!args.isEmpty()) return usageError(kOutput);
  try {
    Database db = Database::open(paths::databasePath());
    std::string sql = "SELECT ";
    std::string line;
    for (size_t i = 0; i < std::size(kColumns); ++i) {
      if (i) {
        sql += ", ";
        line += ',';
      }
      sql += kColumns[i];
      line += kColumns[i];
    }
    sql += " FROM output ORDER BY rowid";
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    Statement st = db.prepare(QString::fromStdString(sql));
    while (st.step()) {
      line.clear();
      for (int c = 0; c < int(std::size(kColumns)); ++c) {
        if (c) line += ',';
        appendValue(line, st.handle(), c);
      }
      line += "\r\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return 0;
  } catch (const DbError& e) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(e.report(QStringLiteral("错误:"))));
    return 4;
  }
}

}  // namespace

}  // namespace qiv::cli
