/*
 * Finds the fields of a value by scanning for commas, with no quoting or trimming.
 */
#include "config/Fields.h"

namespace qiv {

QString GetField(const QString& value, int index, Prompter& prompter) {
  if (index < 1) {
    prompter.message(QStringLiteral("程序内部错误！！！"), QStringLiteral("错误"),
                     Prompter::Icon::Exclamation);
    index = 1;
  }
  qsizetype start = 0;
  for (int i = 1; i < index; ++i) {
    const qsizetype comma = value.indexOf(QLatin1Char(','), start);
    if (comma < 0) return QString();
    start = comma + 1;
  }
  const qsizetype end = value.indexOf(QLatin1Char(','), start);
  // In "a,,c" field 2 starts and ends at 2, so it is empty; field 3 has no closing comma and -1
  // takes the rest.
  return value.mid(start, end < 0 ? -1 : end - start);
}

int fieldCount(const QString& value) { return int(value.count(QLatin1Char(','))) + 1; }

}  // namespace qiv
