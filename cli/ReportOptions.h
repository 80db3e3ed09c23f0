#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "store/Recordset.h"

namespace qiv::cli {

// --sort TEXT and --filter TEXT (also --sort=TEXT), and for the report the
// output encoding. Nothing when the arguments do not parse.
struct ReportOptions {
  QString sort;
  QString filter;
  QString encoding = QStringLiteral("utf-8");
};
inline std::optional<ReportOptions> parseReportOptions(const QStringList& args,
                                                       bool allowEncoding) {
  ReportOptions o;
  for (qsizetype i = 0; i < args.size(); ++i) {
    QString name = args[i];
    QString value;
    if (const qsizetype eq = name.indexOf('='); name.startsWith("--") && eq > 0) {
      value = name.mid(eq + 1);
      name.truncate(eq);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return std::nullopt;
    }
    if (name == QLatin1String("--sort")) {
      o.sort = value;
    } else if (name == QLatin1String("--filter")) {
      o.filter = value;
    } else if (allowEncoding && name == QLatin1String("--encoding")) {
      o.encoding = value.toLower();
      if (o.encoding != QLatin1String("utf-8") && o.encoding != QLatin1String("gb18030")) {
        return std::nullopt;
      }
    } else {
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
