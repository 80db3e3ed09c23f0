#include "mail/ExpandFmt.h"

#include "store/Settings.h"

namespace qiv {

namespace {

const QString kApp = QStringLiteral("qiv");
const QString kNotFound = QStringLiteral("没找着");

QString placeholderValue(const QString& key) {
  const QString lower = key.toLower();
  if (lower == QLatin1String("sdate")) return ReadSetting(kApp, "startup", "date", kNotFound);
  if (lower == QLatin1String("edate")) return ReadSetting(kApp, "end", "date", kNotFound);
  const QString value = ReadSetting(kApp, "system", key, kNotFound);
  if (value == QLatin1String("\\t")) return QStringLiteral("    ");
  if (value == QLatin1String("\\n")) return QStringLiteral("\r");
  return value;
}

}  // namespace

QString ExpandFmt(const QString& tmpl) {
  QString result;
  qsizetype pos = 0;
  for (;;) {
    const qsizetype open = tmpl.indexOf('%', pos);
    const qsizetype close = open < 0 ? -1 : tmpl.indexOf('%', open + 1);
    if (close < 0) {
      result += QStringView(tmpl).mid(pos);
      return result;
    }
    result += QStringView(tmpl).mid(pos, open - pos);
    result += placeholderValue(tmpl.mid(open + 1, close - open - 1));
    pos = close + 1;
  }
}

}  // namespace qiv
