#pragma once

#include <QString>
#include <QTime>
#include <optional>

namespace qiv {

// A fee or rate: a 16-bit signed whole number. Blanks around the number are
// allowed, a fraction goes to the nearest whole number with halves to the even
// neighbour (2.5 gives 2, 3.5 gives 4). Nothing for an empty text, a text that
// is not a number or a result outside -32768..32767.
std::optional<qint16> WholeNumber(const QString& text);

// The time of day of a clock number, hours times 100 plus minutes (1830 is
// 18:30:00). Nothing when the text is not a whole number, or is negative, or
// its hours exceed 23 or its minutes 59.
std::optional<QTime> ParseTime(const QString& text);

}  // namespace qiv
