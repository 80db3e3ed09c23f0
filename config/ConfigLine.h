#pragma once

#include <QString>

namespace qiv {

// One line of the configuration file, classified by its tests in order:
// blank, section header, comment, bad comment, key line, no equals sign.
struct ConfigLine {
  enum class Kind { Blank, Section, Comment, BadComment, Key, NoEquals };

  Kind kind = Kind::Blank;
  QString section;  // for Section: the name between the first and the last character
  QString key;      // for Key: everything before the first "="
  QString value;    // for Key: everything after it

  // Strips leading and trailing space characters (only those) and classifies.
  static ConfigLine classify(const QString& line);
};

}  // namespace qiv
