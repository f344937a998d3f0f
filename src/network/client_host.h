// What a client connection needs of the server it belongs to: its limits, the log and counters,
// a way to run a line, the oversize answer, leaving, and the web faces' hand-over, admission and
// refusals. Kept narrow so connections depend on these few calls only, not on the server's
// internals.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/asio.h"

#include "base/log.h"
#include "network/admission.h"
#include "network/counters.h"

namespace bridge::network {

class Client;
class Peer;

struct ServerLimits {
  std::size_t readBufferBytes = 16384;
  std::size_t maxLineBytes = std::size_t{1} << 20;    // longer lines are discarded and answered once
  std::size_t maxQueuedMessages = 4096;               // per client, before it is dropped
  std::size_t maxQueuedBytes = std::size_t{8} << 20;  // per client, before it is dropped
  std::size_t maxLinesInFlight = 64;                  // per client, before its reading pauses
  // After a failed accept (e.g. out of descriptors) the server waits this long before accepting
  // again, and reports such failures at most once per acceptErrorReportInterval.
  std::chrono::milliseconds acceptRetryDelay{100};
  std::chrono::milliseconds acceptErrorReportInterval{1000};
  // Web faces. A first line that still looks like a request line after maxRequestLineBytes is
  // refused as HTTP; request heads are bounded by maxHeaderBytes and must arrive within
  // httpRequestTimeout.
  std::size_t maxRequestLineBytes = 8192;
  std::size_t maxHeaderBytes = 16384;
  std::chrono::milliseconds httpRequestTimeout{10000};
  // Broadcasts wait this long for a new connection's first bytes (an HTTP request must not be
  // answered with JSON lines first); a connection silent for longer is a listening line client.
  std::chrono::milliseconds silentClientGrace{250};
};

class ClientHost {
 public:
  virtual ~ClientHost() = default;

  virtual const ServerLimits& limits() const = 0;
  virtual base::Log& log() = 0;
  virtual Counters& counters() = 0;
  // Starts one line (without its newline) of connection number `connection` on the io thread;
  // `done` runs there once it finished, however it finished.
  virtual void runLine(std::string line, std::uint64_t connection, std::function<void()> done) = 0;
  // A new connection's number: 1, 2, ... in the order they are made (transcripts name them so).
  virtual std::uint64_t newConnection() = 0;
  // Answers a line that went over maxLineBytes (to everyone, as every reply).
  virtual void broadcastOversizeMessage() = 0;
  // The connection ended (read error or end of stream): forget and close it.
  virtual void leave(const std::shared_ptr<Peer>& peer) = 0;

  // The connection's first bytes are an HTTP request: the web face takes the socket over, with
  // the bytes read so far. The client is forgotten (it has sent and received nothing as lines).
  virtual void handOver(const std::shared_ptr<Client>& client, asio::ip::tcp::socket socket,
                        std::string head) = 0;
  // A WebSocket client after its handshake: from now on it receives every broadcast.
  virtual void join(const std::shared_ptr<Peer>& peer) = 0;
  virtual const AdmissionRules& admission() const = 0;
  // Counts a refused request and logs it with its reason, once per peer key (the page's origin
  // and address), so a page that retries in a loop cannot flood the log.
  virtual void refuse(const std::string& peer_key, const std::string& reason) = 0;
  // Starts a counted coroutine task on the io thread.
  virtual void spawn(const char* name, asio::awaitable<void> work) = 0;
};

}  // namespace bridge::network
