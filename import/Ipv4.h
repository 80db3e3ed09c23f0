#pragma once

#include <string_view>

namespace qiv {

// A dotted-decimal IPv4 address ("0.0.0.0" to "255.255.255.255"), the only
// kind of address the fee computation compares. An IPv4-mapped IPv6 address
// ("::ffff:192.0.2.1") gives its IPv4 part.
bool parseIpv4(std::string_view text, std::string_view* dotted);

}  // namespace qiv
