#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace qiv {

// Text files of the system are in code page 936, read and written as GB18030
// (its superset) through iconv. Nothing when the bytes or the text do not convert.
std::optional<QString> fromCp936(const QByteArray& bytes);
std::optional<QByteArray> toCp936(const QString& text);

}  // namespace qiv
