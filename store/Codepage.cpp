/*
 * Converts between GB18030 bytes and QString through UTF-8, with iconv doing the work in convert.
 * The result is all or nothing: input that iconv cannot convert completely gives no value, while
 * empty input gives an empty one.
 */
#include "store/Codepage.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace qiv {

namespace {

std::optional<QByteArray> convert(const char* to, const char* from, const QByteArray& in) {
  iconv_t cd = iconv_open(to, from);
  // (iconv_t)-1 is how iconv_open says it failed.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Four output bytes per input byte cover either direction; two GB18030 bytes may become three in
  // UTF-8.
  std::vector<char> out(size_t(in.size()) * 4 + 16);
  char* src = const_cast<char*>(in.constData());
  size_t srcLeft = size_t(in.size());
  char* dst = out.data();
  size_t dstLeft = out.size();
  size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  // A null source flushes what the converter still holds.
  if (rc != size_t(-1)) rc = iconv(cd, nullptr, nullptr, &dst, &dstLeft);
  iconv_close(cd);
  if (rc == size_t(-1) || srcLeft != 0) return std::nullopt;
  return QByteArray(out.data(), qsizetype(out.size() - dstLeft));
}

}  // namespace

std::optional<QString> fromCp936(const QByteArray& bytes) {
  auto utf8 = convert("UTF-8", "GB18030", bytes);
  if (!utf8) return std::nullopt;
  return QString::fromUtf8(*utf8);
}

std::optional<QByteArray> toCp936(const QString& text) {
  return convert("GB18030", "UTF-8", text.toUtf8());
}

}  // namespace qiv
