// host:port splitting.
#include "network/listen_address.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace bridge::network {

// Splits at the last colon, so the colons inside a bracketed IPv6 host stay with the host:
// "[::1]:8080" gives "::1" and 8080, and ":8080" gives an empty host.
base::Result<HostPort> SplitHostPort(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return base::Error(fmt::format("address {}: missing port in address", address));
  }
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    // A lone "[" fails here too, so at least two characters remain and the size minus 2 below
    // cannot wrap.
    if (host.back() != ']') return base::Error(fmt::format("address {}: missing ']' in address", address));
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // "::1" ends here: the last colon leaves ":" as its host.
    return base::Error(fmt::format("address {}: too many colons in address", address));
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first non-digit, so the end check is what rejects "80x"; 65536 fits an
  // unsigned and needs the range check, while 0 passes.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return base::Error(fmt::format("address {}: invalid port", address));
  }
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

std::optional<asio::ip::address> LiteralAddress(std::string_view host) {
  constexpr std::string_view kLocalhost = "localhost";
  // Sizes are compared first because std::equal reads as many characters of kLocalhost as host
  // has.
  if (host.size() == kLocalhost.size() &&
      std::equal(host.begin(), host.end(), kLocalhost.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
      })) {
    return asio::ip::address_v4::loopback();
  }
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(std::string(host), ec);
  // A name that is no literal yields nullopt, not an exception.
  if (ec) return std::nullopt;
  // Only a dotted quad is an IPv4 literal: Windows' parser also takes shorthands such as "127.1",
  // which go to the resolver there as they do elsewhere.
  if (address.is_v4() && std::count(host.begin(), host.end(), '.') != 3) return std::nullopt;
  return address;
}

}  // namespace bridge::network
