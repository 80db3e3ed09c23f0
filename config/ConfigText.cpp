#include "config/ConfigText.h"

#include <QStringDecoder>

#include "store/Codepage.h"

namespace qiv {

namespace {

// Editors on Linux save UTF-8 without a byte order mark. Text in code page
// 936 is practically never valid UTF-8 as a whole (its trail bytes would
// have to follow the lead bytes just so, in every character), so a file that
// decodes as UTF-8 and holds more than ASCII is taken as UTF-8.
bool isUtf8Text(const QByteArray& bytes) {
  bool ascii = true;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return false;
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoding happens when the result becomes a QString.
  const QString text = decode(bytes);
  return !decode.hasError() && !text.isEmpty();
}

}  // namespace

ConfigText::ConfigText(QByteArray bytes) : bytes_(std::move(bytes)) {
  qsizetype pos = 0;
  if (bytes_.startsWith("\xEF\xBB\xBF")) {
    utf8_ = true;
    pos = 3;
  } else {
    utf8_ = isUtf8Text(bytes_);
  }
  // CR and LF never occur inside a multi-byte character of either encoding,
  // so the lines can be cut before decoding.
  const qsizetype n = bytes_.size();
  while (pos < n) {
    qsizetype end = pos;
    while (end < n && bytes_[end] != '\r' && bytes_[end] != '\n') ++end;
    lines_.append({pos, end - pos});
    if (end < n && bytes_[end] == '\r' && end + 1 < n && bytes_[end + 1] == '\n') ++end;
    pos = end + 1;
  }
}

std::optional<QString> ConfigText::line(qsizetype i) const {
  const auto [start, length] = lines_.at(i);
  const QByteArray raw = QByteArray::fromRawData(bytes_.constData() + start, length);
  bool ascii = true;
  for (char c : raw) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return QString::fromLatin1(raw);
  if (utf8_) {
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                    QStringDecoder::Flag::ConvertInitialBom);
    QString text = decode(raw);
    if (decode.hasError()) return std::nullopt;
    return text;
  }
  return fromCp936(QByteArray(raw.constData(), raw.size()));
}

}  // namespace qiv
