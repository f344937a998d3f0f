// How the listening socket shares its address. Both platforms want a restarted service to bind at
// once while old connections linger, and no other process to bind the same port: POSIX gets that
// from SO_REUSEADDR, while on Windows SO_REUSEADDR would let another process take the port over
// and SO_EXCLUSIVEADDRUSE is the option that gives both.
#pragma once

#include "base/asio.h"

namespace bridge::network {

inline void SetListenerAddressUse(asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
#ifdef _WIN32
  using exclusive_address_use = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive_address_use(true), ec);
#else
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
}

}  // namespace bridge::network
