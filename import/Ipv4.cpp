/*
 * Accepts exactly four decimal parts of one to three digits, each at most 255, and nothing after
 * them; on success dotted is a view into the caller's text.
 */
#include "import/Ipv4.h"

namespace qiv {

bool parseIpv4(std::string_view text, std::string_view* dotted) {
  constexpr std::string_view kMapped = "::ffff:";
  if (text.size() > kMapped.size() && text.substr(0, kMapped.size()) == kMapped) {
    text.remove_prefix(kMapped.size());
  }
  int parts = 0;
  size_t i = 0;
  while (true) {
    int value = 0;
    int digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      // A fourth digit ends the parse, which also keeps value from overflowing.
      if (++digits > 3) return false;
      ++i;
    }
    if (digits == 0 || value > 255) return false;
    if (++parts == 4) break;
    if (i >= text.size() || text[i] != '.') return false;
    ++i;
  }
  if (i != text.size()) return false;
  *dotted = text;
  return true;
}

}  // namespace qiv
