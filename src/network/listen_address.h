// Splitting "host:port" listen addresses the way clients of the service know them: the host may be
// empty (every interface) and may be a bracketed IPv6 literal; a bare IPv6 literal is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace bridge::network {

struct HostPort {
  std::string host;  // without brackets; empty means every local interface
  std::uint16_t port = 0;
};

base::Result<HostPort> SplitHostPort(std::string_view address);

}  // namespace bridge::network
