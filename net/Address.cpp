#include "net/Address.h"

#include <arpa/inet.h>

#include <cstring>

namespace qiv {

namespace {

// The longest IPv6 text: six groups and a dotted IPv4 address.
constexpr size_t kMaxIpv6Text = 45;

}  // namespace

std::optional<uint32_t> readIpv4(std::string_view text, LeadingZeros zeros) {
  uint32_t value = 0;
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const size_t start = i;
    unsigned v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      v = v * 10 + unsigned(text[i] - '0');
      ++i;
    }
    const size_t digits = i - start;
    if (digits == 0 || v > 255) return std::nullopt;
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') return std::nullopt;
    if (zeros == LeadingZeros::Refused && digits > 1 && text[start] == '0') return std::nullopt;
    value = value << 8 | v;
  }
  if (i != text.size()) return std::nullopt;
  return value;
}

std::optional<Ipv6> Ipv6::read(std::string_view text) {
  // inet_pton reads up to a NUL: a text with one, or longer than any
  // address, is none.
  if (text.size() > kMaxIpv6Text || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  char buffer[kMaxIpv6Text + 1];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  Ipv6 a;
  if (inet_pton(AF_INET6, buffer, a.bytes_.data()) != 1) return std::nullopt;
  return a;
}

unsigned __int128 Ipv6::value() const {
  unsigned __int128 v = 0;
  for (const unsigned char b : bytes_) v = v << 8 | b;
  return v;
}

std::optional<uint32_t> Ipv6::mappedIpv4() const {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes_.data(), kPrefix, sizeof kPrefix) != 0) return std::nullopt;
  return uint32_t(bytes_[12]) << 24 | uint32_t(bytes_[13]) << 16 | uint32_t(bytes_[14]) << 8 |
         uint32_t(bytes_[15]);
}

std::string Ipv6::text() const {
  char out[INET6_ADDRSTRLEN];
  // inet_ntop fails only on a buffer too small, which this one is not.
  if (!inet_ntop(AF_INET6, bytes_.data(), out, sizeof out)) return {};
  return out;
}

}  // namespace qiv
