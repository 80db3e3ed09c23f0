#include "import/LogIdentity.h"

#include <QCryptographicHash>

#include "import/LogReader.h"

namespace qiv {

namespace {

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

bool LogIdentity::read(LogReader& in) {
  // A log emptied with `echo > access.log` starts with a blank line, and so
  // does the next one: blank lines go into the key with the first line after
  // them.
  std::string blanks;
  std::string_view line;
  bool found;
  while ((found = in.next(&line)) && isBlank(line)) blanks.append(line).push_back('\n');
  if (!found) return false;
  blanks_ = !blanks.empty();
  if (blanks_) blanks.append(line);
  const std::string_view text = blanks_ ? std::string_view(blanks) : line;
  key_ = QString::fromLatin1(
      QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())),
                               QCryptographicHash::Sha256)
          .toHex());
  first_ = line;
  return true;
}

bool LogIdentity::resume(LogReader& in, qint64 offset, std::string_view* line, bool* have) const {
  if (offset == 0 && !blanks_) {
    // The reader stands just after the first line.
    *line = first_;
    *have = true;
    return true;
  }
  if (!in.seek(offset)) return false;
  *have = in.next(line);
  return true;
}

}  // namespace qiv
