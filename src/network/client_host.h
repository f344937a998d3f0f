// What a client connection needs of the server it belongs to: its limits, the log and counters,
// a way to run a line and to tell a command from junk, the malformed-line answer, leaving, and
// the web faces' admission and refusals. Kept narrow so connections depend on these few calls
// only, not on the server's internals.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/asio.h"

#include "base/log.h"
#include "network/admission.h"
#include "network/connection_slots.h"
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
  // Open connections over both ports (line, HTTP and WebSocket clients); beyond it a newcomer
  // takes the place of the oldest undecided connection, or is refused.
  std::size_t maxConnections = 256;
  // Refusals at the bound are reported at most once per interval, with the count since.
  std::chrono::milliseconds refusalReportInterval{1000};
  // A line connection that sent bytes (other than blank lines) must send a command within this
  // long, or it is closed.
  std::chrono::milliseconds undecidedTimeout{10000};
  // HTTP. A line-port first line that still looks like a request line after maxRequestLineBytes
  // counts as HTTP; request heads are bounded by maxHeaderBytes and must arrive within
  // httpRequestTimeout.
  std::size_t maxRequestLineBytes = 8192;
  std::size_t maxHeaderBytes = 16384;
  std::chrono::milliseconds httpRequestTimeout{10000};
  // Broadcasts wait this long for a new line connection's first bytes, so the short HTTP answer
  // of a browser that came to the wrong port is not preceded by JSON lines; a connection silent
  // for longer is a listening line client.
  std::chrono::milliseconds silentClientGrace{250};
};

class ClientHost {
 public:
  virtual ~ClientHost() = default;

  virtual const ServerLimits& limits() const = 0;
  virtual base::Log& log() = 0;
  virtual Counters& counters() = 0;
  // Starts one line (without its newline) of connection number `connection` on the io thread;
  // `done` runs there once it finished, however it finished. Emitting `cancel` (the peer left)
  // cancels what the line still waits for: its adapter commands not yet written are dropped.
  virtual void runLine(std::string line, std::uint64_t connection, std::shared_ptr<asio::cancellation_signal> cancel,
                       std::function<void()> done) = 0;
  // A new connection's number: 1, 2, ... in the order they are made (transcripts name them so).
  virtual std::uint64_t newConnection() = 0;
  // Whether a line is a command (as opposed to junk), without running it: a line connection is
  // a client only once it has sent one.
  virtual bool isCommand(std::string_view line) const = 0;
  // The answer to a line that is not a command, newline-terminated: to everyone for a client
  // that spoke (as every reply), to the connection alone otherwise.
  virtual std::shared_ptr<const std::string> malformedLine() const = 0;
  // Answers a line that went over maxLineBytes (to everyone, as every reply).
  virtual void broadcastOversizeMessage() = 0;
  // The connection ended (read error or end of stream): forget and close it.
  virtual void leave(const std::shared_ptr<Peer>& peer) = 0;

  // A line connection's first bytes are an HTTP request: the socket is answered with where the
  // web face is, with the bytes read so far, and closed. The client is forgotten (it has sent and
  // received nothing as lines).
  virtual void misdirected(const std::shared_ptr<Client>& client, asio::ip::tcp::socket socket,
                           std::string head, ConnectionSlots::Place place) = 0;
  // A WebSocket client after its handshake: from now on it receives every broadcast.
  virtual void join(const std::shared_ptr<Peer>& peer) = 0;
  // Host and Origin rules of the web port; its port is 0 when the web face is off.
  virtual const AdmissionRules& admission() const = 0;
  // Counts a refused web request and logs it with its reason, once per peer key (the page's
  // origin and address), so a page that retries in a loop cannot flood the log.
  virtual void refuse(const std::string& peer_key, const std::string& reason) = 0;
  // The same for a connection the line port refused (HTTP, TLS, binary, junk for a first line),
  // once per peer and reason.
  virtual void refuseLines(const std::string& peer, const std::string& reason) = 0;
  // Starts a counted coroutine task on the io thread.
  virtual void spawn(const char* name, asio::awaitable<void> work) = 0;
};

}  // namespace bridge::network
