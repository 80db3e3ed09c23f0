#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qiv {

// Whether a part of a dotted IPv4 address may be written with leading zeros.
enum class LeadingZeros {
  Refused,  // the standard form: "010.0.0.1" is no address
  Allowed,  // a part of up to three digits: "010.0.0.1" is 10.0.0.1
};

// A dotted-decimal IPv4 address, "0.0.0.0" to "255.255.255.255": exactly
// four parts of digits, nothing around. Its value in host order.
std::optional<uint32_t> readIpv4(std::string_view text, LeadingZeros zeros = LeadingZeros::Refused);

// An IPv6 address: eight groups of up to four hex digits, one "::" for a run
// of zero groups, the last 32 bits optionally as a dotted IPv4 address in
// the standard form; nothing around. Read by the C library (inet_pton), so
// that every reader of addresses reads alike.
class Ipv6 {
 public:
  static std::optional<Ipv6> read(std::string_view text);

  // The address as a number, which compares as the addresses do.
  unsigned __int128 value() const;
  // The IPv4 address of an IPv4-mapped address (::ffff:a.b.c.d).
  std::optional<uint32_t> mappedIpv4() const;
  // The canonical text (inet_ntop): lower-case, the longest run of zero
  // groups as "::", a mapped IPv4 address dotted.
  std::string text() const;

  const std::array<unsigned char, 16>& bytes() const { return bytes_; }

 private:
  std::array<unsigned char, 16> bytes_{};
};

}  // namespace qiv
