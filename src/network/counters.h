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
  std::atomic<std::int64_t> connectionsOpen{0};    // open now over both ports, of -max_clients
  std::atomic<std::uint64_t> connectionsRefused{0};  // refused because every place was taken
  std::atomic<std::uint64_t> undecidedClosed{0};   // closed undecided: at its deadline, or for a newcomer
  std::atomic<std::uint64_t> linesRefused{0};      // line-port connections refused: HTTP, TLS, binary, junk
  std::atomic<std::uint64_t> httpRequests{0};      // HTTP requests read (WebSocket handshakes too)
  std::atomic<std::uint64_t> webRefused{0};        // HTTP requests and handshakes refused (403, 404, ...)
  std::atomic<std::uint64_t> webSocketsAccepted{0};
};

}  // namespace bridge::network
