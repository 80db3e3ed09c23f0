/*
 * Trims spaces from one line of text and sorts it by its first remaining character, or failing
 * that by its first equals sign, into a kind and the parts that kind carries.
 */
#include "config/ConfigLine.h"

namespace qiv {

ConfigLine ConfigLine::classify(const QString& line) {
  qsizetype begin = 0, end = line.size();
  while (begin < end && line[begin] == QLatin1Char(' ')) ++begin;
  while (end > begin && line[end - 1] == QLatin1Char(' ')) --end;
  const QStringView s = QStringView(line).mid(begin, end - begin);

  ConfigLine out;
  if (s.isEmpty()) {
    out.kind = Kind::Blank;
  } else if (s.front() == QLatin1Char('[')) {
    // The last character is dropped whatever it is; "[" alone names the empty section.
    out.kind = Kind::Section;
    out.section = s.size() < 2 ? QString() : s.mid(1, s.size() - 2).toString();
  } else if (s.front() == QLatin1Char('/')) {
    out.kind = s.startsWith(QLatin1String("//")) ? Kind::Comment : Kind::BadComment;
  } else if (const qsizetype eq = s.indexOf(QLatin1Char('=')); eq >= 0) {
    out.kind = Kind::Key;
    // Neither part is trimmed again: "a = 1" gives the key "a " and the value " 1".
    out.key = s.left(eq).toString();
    out.value = s.mid(eq + 1).toString();
  } else {
    out.kind = Kind::NoEquals;
  }
  return out;
}

}  // namespace qiv
