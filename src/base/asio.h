// The one place that brings in Asio. The service uses Boost.Asio (Boost.Beast, the HTTP and
// WebSocket library of the client port, is built on it); the alias keeps the code reading
// `asio::`. Completion handlers take `boost::system::error_code`.
#pragma once

#include <boost/asio.hpp>

namespace asio = boost::asio;
