#include "import/Ipv4.h"

#include "net/Address.h"

namespace qiv {

bool parseIpv4(std::string_view text, std::string_view* dotted) {
  constexpr std::string_view kMapped = "::ffff:";
  if (text.size() > kMapped.size() && text.substr(0, kMapped.size()) == kMapped) {
    text.remove_prefix(kMapped.size());
  }
  // The log's own text is kept: a part written with leading zeros as well.
  if (!readIpv4(text, LeadingZeros::Allowed)) return false;
  *dotted = text;
  return true;
}

}  // namespace qiv
