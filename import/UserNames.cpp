#include "import/UserNames.h"

#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <optional>

#include "store/Codepage.h"

namespace qiv {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void putEscape(unsigned char c, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('%');
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 15]);
}

// Length of the valid UTF-8 sequence at s[i] (0 when it is not one).
size_t utf8Length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n;
}

bool needsCare(unsigned char c) { return c < 0x20 || c >= 0x7F || c == '%'; }

// Raw bytes of a user name as they may be stored and printed: control
// characters and bytes that are not UTF-8 become %XX escapes, so that a name
// can never break a line of the bill.
void escapeUnsafe(std::string_view s, std::string* out) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      putEscape(c, out);
      ++i;
    } else if (c < 0x80) {
      out->push_back(char(c));
      ++i;
    } else if (const size_t n = utf8Length(s, i)) {
      out->append(s.substr(i, n));
      i += n;
    } else {
      putEscape(c, out);
      ++i;
    }
  }
}

// The member's name that Squid's %XX escapes stand for: the bytes as UTF-8,
// else as GB18030 (what a Chinese Windows domain sends). Nothing when they
// are neither, or the name would hold a control character or a blank, which
// no member's name does and which could break the bill's lines.
std::optional<std::string> decodedName(std::string_view in) {
  std::string bytes;
  bytes.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    int hi, lo;
    if (in[i] == '%' && i + 2 < in.size() && (hi = hexValue(in[i + 1])) >= 0 &&
        (lo = hexValue(in[i + 2])) >= 0) {
      bytes.push_back(char(hi * 16 + lo));
      i += 2;
    } else {
      bytes.push_back(in[i]);
    }
  }
  QString text;
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  text = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  if (utf8.hasError()) {
    const auto gb = fromCp936(QByteArray(bytes.data(), qsizetype(bytes.size())));
    if (!gb) return std::nullopt;
    text = *gb;
  }
  for (const QChar c : text) {
    // Format characters (a byte order mark, a direction override) count as
    // control characters: they change how the bill reads without showing.
    if (c.isSpace() || c.category() == QChar::Other_Control ||
        c.category() == QChar::Other_Format) {
      return std::nullopt;
    }
  }
  return text.toStdString();
}

// A user name as it may be stored and printed: decoded when the field is
// %-encoded and the name it stands for is a plain one, else as logged, with
// any raw unsafe byte escaped.
void cleanName(std::string_view in, bool decode, std::string* out) {
  out->clear();
  if (decode && in.find('%') != std::string_view::npos) {
    if (std::optional<std::string> name = decodedName(in)) {
      *out = std::move(*name);
      return;
    }
  }
  escapeUnsafe(in, out);
}

// CORP\alice and alice@CORP.EXAMPLE are alice.
std::string_view withoutRealm(std::string_view user) {
  const size_t slash = user.rfind('\\');
  if (slash != std::string_view::npos && slash + 1 < user.size()) user.remove_prefix(slash + 1);
  const size_t at = user.rfind('@');
  if (at != std::string_view::npos && at > 0) user = user.substr(0, at);
  return user;
}

// Lower case, letters beyond ASCII too; the %XX escapes of a name kept as
// logged keep their digits.
void toLower(std::string* s) {
  bool ascii = true;
  for (size_t i = 0; i < s->size(); ++i) {
    char& c = (*s)[i];
    if (c == '%' && i + 2 < s->size()) {
      i += 2;
    } else if (c >= 'A' && c <= 'Z') {
      c = char(c - 'A' + 'a');
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
    }
  }
  if (!ascii) {
    QString text = QString::fromUtf8(s->data(), qsizetype(s->size()));
    QString lower;
    lower.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        lower += text.mid(i, 3);
        i += 2;
      } else {
        lower += text[i].toLower();
      }
    }
    *s = lower.toStdString();
  }
}

}  // namespace

std::string_view UserNames::clean(std::string_view user, bool encoded) {
  if (std::none_of(user.begin(), user.end(),
                   [](char c) { return needsCare(static_cast<unsigned char>(c)); }) &&
      !stripRealm_ && !lower_) {
    return user;
  }
  if (encoded && user.find('%') != std::string_view::npos) {
    // Few names, many lines: each name is decoded once.
    auto known = names_.find(user);
    if (known == names_.end()) {
      if (names_.size() >= kKnownNames) names_.clear();
      std::string clean;
      cleanName(user, encoded, &clean);
      known = names_.emplace(std::string(user), std::move(clean)).first;
    }
    user_ = known->second;
  } else {
    cleanName(user, encoded, &user_);
  }
  if (stripRealm_) {
    const std::string_view bare = withoutRealm(user_);
    if (bare.size() != user_.size() || bare.data() != user_.data()) user_ = std::string(bare);
  }
  if (lower_) toLower(&user_);
  return user_;
}

}  // namespace qiv
