#pragma once

#include <QByteArray>
#include <QString>

namespace qiv {

// The text on one line: every run of CR and LF, and every other control
// character, becomes one blank. Header values and log lines go through this.
QString oneLine(const QString& text);

// A bare addr-spec (local@domain) in printable ASCII with nothing in it that
// could end an SMTP command or a header: no blanks, controls, <>()[],;:"\.
bool isPlainAddress(const QString& text);

// An unstructured header value (Subject): as it is when it is printable
// ASCII, otherwise RFC 2047 "B" encoded-words of UTF-8, folded with CR LF SP.
QByteArray encodeUnstructured(const QString& text);

// The display name of an address: a quoted-string when it is printable
// ASCII, otherwise RFC 2047 encoded-words.
QByteArray encodePhrase(const QString& text);

}  // namespace qiv
