// Counters of the client side, read by the diagnostics endpoint.
#pragma once

#include <atomic>
#include <cstdint>

namespace bridge::network {

struct Counters {
  std::atomic<std::int64_t> clients{0};            // connected now
  std::atomic<std::uint64_t> clientsAccepted{0};
  std::atomic<std::uint64_t> linesReceived{0};
  std::atomic<std::uint64_t> messagesBroadcast{0};
  std::atomic<std::uint64_t> clientsDropped{0};    // dropped because their queue overflowed
  std::atomic<std::uint64_t> acceptErrors{0};      // failed accepts (each followed by a pause)
  std::atomic<std::uint64_t> httpRequests{0};      // HTTP requests read (WebSocket handshakes too)
  std::atomic<std::uint64_t> webRefused{0};        // HTTP requests and handshakes refused (403, 404, ...)
  std::atomic<std::uint64_t> webSocketsAccepted{0};
};

}  // namespace bridge::network
