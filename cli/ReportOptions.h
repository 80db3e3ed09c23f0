#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "cli/Command.h"
#include "store/Recordset.h"

namespace qiv::cli {

// The options of the commands that read output as the report window shows it.
inline const Option kSortOption{"sort", "TEXT",
                                "order of the rows, as typed in the report window's sort box"};
inline const Option kFilterOption{"filter", "TEXT",
                                  "the rows to take, as typed in the report window's filter box"};

// --sort and --filter, and for the report the output encoding. Nothing when
// the encoding is not one of the two.
struct ReportOptions {
  QString sort;
  QString filter;
  QString encoding = QStringLiteral("utf-8");
};
inline std::optional<ReportOptions> parseReportOptions(const Args& args) {
  if (!args.isEmpty()) return std::nullopt;
  ReportOptions o;
  o.sort = args.value("sort");
  o.filter = args.value("filter");
  // mail prints no text, so it has no --encoding.
  if (args.declares("encoding") && args.isSet("encoding")) {
    o.encoding = args.value("encoding").toLower();
    if (o.encoding != QLatin1String("utf-8") && o.encoding != QLatin1String("gb18030")) {
      return std::nullopt;
    }
  }
  return o;
}

// The rows of output, filtered and sorted as the report window's buttons would.
inline Recordset openOutput(Database& db, const ReportOptions& o) {
  Recordset rs(db, QStringLiteral("Output"), RecordsetType::Dynaset);
  if (!o.filter.isEmpty()) rs = rs.withFilter(o.filter);
  if (!o.sort.isEmpty()) rs = rs.withSort(o.sort);
  return rs;
}

}  // namespace qiv::cli
