#include "frame/log/client_address.h"

#include <arpa/inet.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include <utf8proc.h>

namespace frame {
namespace {
namespace ip = boost::asio::ip;

const std::array<ip_network, 2> loopback_ranges = {{
    {ip::address_v4(0x7f00'0000), 8},   // 127.0.0.0/8
    {ip::address_v6::loopback(), 128},  // ::1
}};

constexpr std::string_view forwarding_headers[] = {"X-Forwarded-For", "X-Real-IP"};

// White space as Unicode defines it: ASCII blanks and controls \t to \r,
// U+0085, U+00A0 and the other White_Space characters.
bool is_white_space(utf8proc_int32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// `text` without the white space at both ends. A byte that is not part of
// valid UTF-8 is no white space.
std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    std::size_t length = n > 0 ? static_cast<std::size_t>(n) : 1;
    if (n <= 0 || !is_white_space(cp)) {
      begin = std::min(begin, i);
      end = i + length;
    }
    i += length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

// The host of "host:port" or "[host]:port"; nothing when `peer` is not of
// that form (no port, a colon in an unbracketed host, stray brackets).
std::optional<std::string_view> host_of(std::string_view peer) {
  std::size_t colon = peer.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  std::size_t no_open_from = 0;
  std::size_t no_close_from = 0;
  if (peer.front() == '[') {
    std::size_t close = peer.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    host = peer.substr(1, close - 1);
    no_open_from = 1;
    no_close_from = close + 1;
  } else {
    host = peer.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (peer.find('[', no_open_from) != std::string_view::npos) return std::nullopt;
  if (peer.find(']', no_close_from) != std::string_view::npos) return std::nullopt;
  return host;
}

// `text` read as an IPv4 address in dotted decimal or an IPv6 address in
// hex (possibly ending in dotted decimal); nothing otherwise. Zone suffixes
// ("%eth0") are no part of an address.
std::optional<ip::address> parse_ip(std::string_view text) {
  std::string copy(text);
  ip::address_v4::bytes_type v4{};
  if (::inet_pton(AF_INET, copy.c_str(), v4.data()) == 1) return ip::address_v4(v4);
  ip::address_v6::bytes_type v6{};
  if (::inet_pton(AF_INET6, copy.c_str(), v6.data()) == 1) return ip::address_v6(v6);
  return std::nullopt;
}

// An IPv4-mapped IPv6 address as the IPv4 address it maps; others unchanged.
ip::address unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

// Whether the first `bits` bits of `a` and `b` are equal.
template <std::size_t N>
bool same_prefix(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b,
                 unsigned bits) {
  for (std::size_t i = 0; i < N && bits > 0; ++i) {
    unsigned take = std::min(bits, 8u);
    unsigned mask = (0xFFu << (8 - take)) & 0xFFu;
    if ((a[i] & mask) != (b[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

bool is_trusted(const ip::address& address) {
  for (const ip_network& range : trusted_proxy_ranges()) {
    if (network_contains(range, address)) return true;
  }
  return false;
}

// The hex form of RFC 5952: lower case, no leading zeros, the first longest
// run of two or more zero groups written as "::".
std::string ipv6_text(const ip::address_v6& address) {
  ip::address_v6::bytes_type bytes = address.to_bytes();
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
  std::size_t run_start = groups.size();
  std::size_t run_length = 0;
  for (std::size_t i = 0; i < groups.size();) {
    std::size_t j = i;
    while (j < groups.size() && groups[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  if (run_length < 2) run_start = groups.size();

  std::string text;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i == run_start) {
      text += "::";
      i += run_length - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    char group[8];
    std::snprintf(group, sizeof group, "%x", groups[i]);
    text += group;
  }
  return text;
}

std::string canonical_text(const ip::address& address) {
  ip::address plain = unmapped(address);
  return plain.is_v4() ? plain.to_v4().to_string() : ipv6_text(plain.to_v6());
}

// The address that one forwarding header value names, walking its items
// from the right past trusted proxies.
std::optional<std::string> forwarded_address(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::vector<std::string_view> items;
  for (std::size_t start = 0;;) {
    std::size_t comma = value.find(',', start);
    items.push_back(value.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  for (std::size_t i = items.size(); i-- > 0;) {
    std::string_view item = trim_white_space(items[i]);
    std::optional<ip::address> address = parse_ip(item);
    if (!address) return std::nullopt;
    if (i == 0 || !is_trusted(*address)) return std::string(item);
  }
  return std::nullopt;
}

std::string_view first_value(const request& req, std::string_view name) {
  auto field = req.header.find(boost::beast::string_view(name.data(), name.size()));
  if (field == req.header.end()) return {};
  return std::string_view(field->value().data(), field->value().size());
}

}  // namespace

bool network_contains(const ip_network& network, const ip::address& address) {
  ip::address candidate = unmapped(address);
  if (network.base.is_v4() != candidate.is_v4()) return false;
  if (candidate.is_v4()) {
    return same_prefix(network.base.to_v4().to_bytes(), candidate.to_v4().to_bytes(),
                       network.prefix_length);
  }
  return same_prefix(network.base.to_v6().to_bytes(), candidate.to_v6().to_bytes(),
                     network.prefix_length);
}

std::span<const ip_network> trusted_proxy_ranges() { return loopback_ranges; }

bool trusts_every_proxy(std::span<const ip_network> ranges) {
  const ip::address any[] = {ip::address_v4::any(), ip::address_v6::any()};
  for (const ip_network& range : ranges) {
    for (const ip::address& address : any) {
      if (network_contains(range, address)) return true;
    }
  }
  return false;
}

std::string client_address(const request& req) {
  std::optional<std::string_view> host = host_of(trim_white_space(req.peer));
  std::optional<ip::address> peer = host ? parse_ip(*host) : std::nullopt;
  if (!peer) return {};
  if (is_trusted(*peer)) {
    for (std::string_view header : forwarding_headers) {
      if (auto forwarded = forwarded_address(first_value(req, header))) return *forwarded;
    }
  }
  return canonical_text(*peer);
}

}  // namespace frame
