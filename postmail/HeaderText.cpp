/*
 * Turns free text into mail header values and tests addresses. Both encoders first pass the text
 * through oneLine(), so the only line breaks in their results are the folds encodedWords() puts
 * between words. Short printable ASCII stays readable; other text becomes base64 words.
 */
#include "postmail/HeaderText.h"

namespace qiv {

namespace {

bool isPrintableAscii(const QString& text) {
  for (QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
  return true;
}

// One encoded-word holds at most 75 characters: "=?UTF-8?B?" + 60 base64
// characters (45 bytes) + "?=". Words never split a UTF-8 sequence.
QByteArray encodedWords(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  QByteArray out;
  qsizetype pos = 0;
  while (pos < utf8.size()) {
    // A cut inside a character moves back to its start: 30 two-byte characters make 60 bytes, byte
    // 45 is a continuation byte, so the words take 44 and 16.
    qsizetype end = std::min(pos + 45, utf8.size());
    while (end < utf8.size() && end > pos && (uchar(utf8[end]) & 0xc0) == 0x80) --end;
    if (!out.isEmpty()) out += "\r\n ";
    out += "=?UTF-8?B?" + utf8.mid(pos, end - pos).toBase64() + "?=";
    pos = end;
  }
  return out;
}

}  // namespace

QString oneLine(const QString& text) {
  QString out;
  out.reserve(text.size());
  // A run of CR and LF gives one space, so "a\r\n\r\nb" becomes "a b"; other control characters
  // give one each.
  bool inBreak = false;
  for (QChar c : text) {
    const bool isBreak = c == u'\r' || c == u'\n';
    if (isBreak) {
      if (!inBreak) out += u' ';
    } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      out += u' ';
    } else {
      out += c;
    }
    inBreak = isBreak;
  }
  return out;
}

bool isPlainAddress(const QString& text) {
  if (text.size() > 254) return false;
  const qsizetype at = text.indexOf(u'@');
  // The first test catches both a missing @ (-1) and nothing before it (0).
  if (at <= 0 || at == text.size() - 1 || text.indexOf(u'@', at + 1) >= 0) return false;
  for (QChar c : text) {
    const ushort u = c.unicode();
    if (u <= 0x20 || u >= 0x7f) return false;
    if (QStringView(u"<>()[],;:\"\\").contains(c)) return false;
  }
  return true;
}

QByteArray encodeUnstructured(const QString& raw) {
  const QString text = oneLine(raw);
  // Plain text that a reader could take for an encoded-word is encoded too.
  if (isPrintableAscii(text) && !text.contains(QStringLiteral("=?")) && text.size() <= 900)
    return text.toLatin1();
  // Long plain text ends here too, as only encodedWords() folds lines.
  return encodedWords(text);
}

QByteArray encodePhrase(const QString& raw) {
  const QString text = oneLine(raw).trimmed();
  if (!isPrintableAscii(text) || text.contains(QStringLiteral("=?")) || text.size() > 900)
    return encodedWords(text);
  QByteArray out = "\"";
  for (QChar c : text) {
    // A"B becomes "A\"B", so a quote in the text cannot end the quoted string.
    if (c == u'"' || c == u'\\') out += '\\';
    out += char(c.unicode());
  }
  return out + '"';
}

}  // namespace qiv
