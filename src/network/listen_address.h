// Splitting "host:port" listen addresses the way clients of the service know them: the host may be
// empty (every interface) and may be a bracketed IPv6 literal; a bare IPv6 literal is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/asio.h"

#include "base/error.h"

namespace bridge::network {

struct HostPort {
  std::string host;  // without brackets; empty means every local interface
  std::uint16_t port = 0;
};

base::Result<HostPort> SplitHostPort(std::string_view address);

// The address a host names without asking the resolver: an IPv4 or IPv6 literal, and "localhost"
// (any letter case), which is the IPv4 loopback clients of the service connect to. Nothing for
// other names, which the resolver answers. Starting the service without a lookup spares the
// resolver's code and files its share of the idle service's memory.
std::optional<asio::ip::address> LiteralAddress(std::string_view host);

}  // namespace bridge::network
