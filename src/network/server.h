// Server: the two doors of the service. The line port speaks JSON lines only: each connection's
// first bytes must be able to begin a JSON line, and it becomes a client with its first command;
// an HTTP request there is answered with where the web face is, anything else is closed. The web
// port serves HTTP (the dashboard page, refusals) and WebSocket clients, admitted by Host and
// Origin; a silent connection there (a browser's preconnect) never receives anything but HTTP.
// Each line (or WebSocket text message) runs as a coroutine on the io thread, and every broadcast
// message goes to every line and WebSocket client.
//
// All socket work runs on the one io_context thread; the client set is touched only there.
// Broadcast() may be called from any thread. Open connections are bounded over both ports. Each
// client has an outgoing queue bounded in messages and bytes: a client that does not read is
// dropped only once its queue overflows, and never delays the others.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>
#include <string>

#include "base/asio.h"

#include "base/error.h"
#include "base/log.h"
#include "base/tasks.h"
#include "network/admission.h"
#include "network/client_host.h"
#include "network/connection_slots.h"
#include "network/counters.h"

namespace bridge::network {

// Runs one received line (without its newline) of connection number `connection` on the io
// thread. Lines of one client may run concurrently (at most ServerLimits::maxLinesInFlight of
// them); an exception escaping the coroutine is logged and ends that line only.
using LineHandler = std::function<asio::awaitable<void>(std::string line, std::uint64_t connection)>;
// Whether a line is a command, without running it (on the io thread).
using CommandCheck = std::function<bool(std::string_view line)>;

class Server : private ClientHost {
 public:
  Server(asio::io_context& io, base::Log& log, base::Tasks& tasks, Counters& counters,
         ServerLimits limits = {});
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The handler of every received line, and the message sent for a line that is not a command (a
  // line longer than the limit to everyone; a connection's first line that is not a command, to
  // it alone). Set both before Listen.
  void SetLineHandler(LineHandler handler) { line_handler_ = std::move(handler); }
  // For a handler that does not care which connection a line came on.
  void SetLineHandler(std::function<asio::awaitable<void>(std::string line)> handler) {
    line_handler_ = [handler = std::move(handler)](std::string line, std::uint64_t) {
      return handler(std::move(line));
    };
  }
  void SetMalformedLineMessage(std::string message);
  // Tells a command from junk for a connection's first line; without one, every line counts.
  void SetCommandCheck(CommandCheck check) { command_check_ = std::move(check); }
  // Origins (exactly as a browser sends them) admitted besides the web port's own. Set before
  // ListenWeb.
  void SetAllowedOrigins(std::vector<std::string> origins) {
    admission_.allowedOrigins = std::move(origins);
  }

  // Binds the line port at "host:port" and starts accepting on the io thread. Fails with the
  // listen error.
  base::Error Listen(const std::string& bind_address);
  // Binds the web port the same way. Without it the web face is off, and the line port's answer
  // to HTTP says so.
  base::Error ListenWeb(const std::string& bind_address);
  // The ports actually bound (useful when listening on port 0); 0 for a port not listening.
  std::uint16_t Port() const { return lines_.port; }
  std::uint16_t WebPort() const { return web_.port; }

  // Sends one encoded message (without newline) to every client. Callable from any thread: on the
  // io thread it is delivered at once, elsewhere it is posted there. Messages from one thread keep
  // their order.
  void Broadcast(std::string message);

  // Stops accepting and closes every client. Call on the io thread or after it stopped.
  void Close();

 private:
  // One listening port and the state of its accept loop.
  struct Door {
    Door(asio::io_context& io, const char* door_name) : acceptor(io), retry(io), name(door_name) {}
    asio::ip::tcp::acceptor acceptor;
    asio::steady_timer retry;
    const char* name;
    std::uint16_t port = 0;
  };

  // ClientHost
  const ServerLimits& limits() const override { return limits_; }
  base::Log& log() override { return log_; }
  Counters& counters() override { return counters_; }
  void runLine(std::string line, std::uint64_t connection, std::shared_ptr<asio::cancellation_signal> cancel,
               std::function<void()> done) override;
  std::uint64_t newConnection() override { return ++connections_; }
  bool isCommand(std::string_view line) const override;
  std::shared_ptr<const std::string> malformedLine() const override { return malformed_line_; }
  void broadcastOversizeMessage() override;
  void leave(const std::shared_ptr<Peer>& peer) override;
  void misdirected(const std::shared_ptr<Client>& client, asio::ip::tcp::socket socket,
                   std::string head, ConnectionSlots::Place place) override;
  void join(const std::shared_ptr<Peer>& peer) override;
  const AdmissionRules& admission() const override { return admission_; }
  void refuse(const std::string& peer_key, const std::string& reason) override;
  void refuseLines(const std::string& peer, const std::string& reason) override;
  void spawn(const char* name, asio::awaitable<void> work) override;

  base::Error listen(Door& door, const std::string& bind_address);
  asio::awaitable<void> lineTask(LineHandler handler, std::string line, std::uint64_t connection,
                                 std::function<void()> done);
  asio::awaitable<void> acceptLoop(Door& door);
  void accepted(Door& door, asio::ip::tcp::socket socket);
  void acceptFailed(const boost::system::error_code& ec);
  void refuseConnection(asio::ip::tcp::socket& socket);
  // True the first time a refusal's key is seen: it is logged then (bounded: beyond the bound
  // refusals are only counted).
  bool firstRefusal(const std::string& key);
  void deliver(const std::shared_ptr<const std::string>& message);
  void drop(const std::shared_ptr<Peer>& peer);

  asio::io_context& io_;
  base::Log& log_;
  base::Tasks& tasks_;
  Counters& counters_;
  ServerLimits limits_;
  LineHandler line_handler_;
  CommandCheck command_check_;
  std::string oversize_message_;
  std::shared_ptr<const std::string> malformed_line_;
  Door lines_;
  Door web_;
  AdmissionRules admission_;
  ConnectionSlots slots_;                    // io thread only
  // Accept failures: when one was last reported, and how many went unreported since.
  std::optional<std::chrono::steady_clock::time_point> accept_error_reported_;
  std::uint64_t accept_errors_unreported_ = 0;
  std::uint64_t connections_ = 0;  // io thread only: the last connection's number
  std::set<std::shared_ptr<Peer>> clients_;  // io thread only
  // Refusals at the bound on connections: when one was last reported, and how many since.
  std::optional<std::chrono::steady_clock::time_point> refusal_reported_;
  std::uint64_t refusals_unreported_ = 0;
  // Peers whose refusals were logged (each once); bounded, beyond it refusals are only counted.
  std::unordered_set<std::string> refused_peers_;  // io thread only
};

}  // namespace bridge::network
