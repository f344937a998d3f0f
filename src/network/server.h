// Server: the client port of the service. It accepts any number of clients; each connection's
// first bytes choose its face: JSON lines (split into newline-terminated lines, a line may span
// reads), or HTTP, where a request is the dashboard page or a WebSocket handshake and never runs
// anything. Each line (or WebSocket text message) runs as a coroutine on the io thread, and every
// broadcast message goes to every line and WebSocket client.
//
// All socket work runs on the one io_context thread; the client set is touched only there.
// Broadcast() may be called from any thread. Each client has an outgoing queue bounded in messages
// and bytes: a client that does not read is dropped only once its queue overflows, and never
// delays the others.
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
#include "network/counters.h"

namespace bridge::network {

// Runs one received line (without its newline) of connection number `connection` on the io
// thread. Lines of one client may run concurrently (at most ServerLimits::maxLinesInFlight of
// them); an exception escaping the coroutine is logged and ends that line only.
using LineHandler = std::function<asio::awaitable<void>(std::string line, std::uint64_t connection)>;

class Server : private ClientHost {
 public:
  Server(asio::io_context& io, base::Log& log, base::Tasks& tasks, Counters& counters,
         ServerLimits limits = {});
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The handler of every received line, and the message sent (to everyone) for a line longer than
  // the limit. Set both before Listen.
  void SetLineHandler(LineHandler handler) { line_handler_ = std::move(handler); }
  // For a handler that does not care which connection a line came on.
  void SetLineHandler(std::function<asio::awaitable<void>(std::string line)> handler) {
    line_handler_ = [handler = std::move(handler)](std::string line, std::uint64_t) {
      return handler(std::move(line));
    };
  }
  void SetOversizeLineMessage(std::string message) { oversize_message_ = std::move(message); }
  // Origins (exactly as a browser sends them) admitted besides the service's own. Set before Listen.
  void SetAllowedOrigins(std::vector<std::string> origins) {
    admission_.allowedOrigins = std::move(origins);
  }

  // Binds "host:port" and starts accepting on the io thread. Fails with the listen error.
  base::Error Listen(const std::string& bind_address);
  // The port actually bound (useful when listening on port 0).
  std::uint16_t Port() const { return port_; }

  // Sends one encoded message (without newline) to every client. Callable from any thread: on the
  // io thread it is delivered at once, elsewhere it is posted there. Messages from one thread keep
  // their order.
  void Broadcast(std::string message);

  // Stops accepting and closes every client. Call on the io thread or after it stopped.
  void Close();

 private:
  // ClientHost
  const ServerLimits& limits() const override { return limits_; }
  base::Log& log() override { return log_; }
  Counters& counters() override { return counters_; }
  void runLine(std::string line, std::uint64_t connection, std::function<void()> done) override;
  std::uint64_t newConnection() override { return ++connections_; }
  void broadcastOversizeMessage() override;
  void leave(const std::shared_ptr<Peer>& peer) override;
  void handOver(const std::shared_ptr<Client>& client, asio::ip::tcp::socket socket,
                std::string head) override;
  void join(const std::shared_ptr<Peer>& peer) override;
  const AdmissionRules& admission() const override { return admission_; }
  void refuse(const std::string& peer_key, const std::string& reason) override;
  void spawn(const char* name, asio::awaitable<void> work) override;

  asio::awaitable<void> lineTask(LineHandler handler, std::string line, std::uint64_t connection,
                                 std::function<void()> done);
  void accept();
  void acceptFailed(const boost::system::error_code& ec);
  void deliver(const std::shared_ptr<const std::string>& message);
  void drop(const std::shared_ptr<Peer>& peer);

  asio::io_context& io_;
  base::Log& log_;
  base::Tasks& tasks_;
  Counters& counters_;
  ServerLimits limits_;
  LineHandler line_handler_;
  std::string oversize_message_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer accept_retry_;
  // Accept failures: when one was last reported, and how many went unreported since.
  std::optional<std::chrono::steady_clock::time_point> accept_error_reported_;
  std::uint64_t accept_errors_unreported_ = 0;
  std::uint16_t port_ = 0;
  std::uint64_t connections_ = 0;  // io thread only
  AdmissionRules admission_;
  std::set<std::shared_ptr<Peer>> clients_;  // io thread only
  // Peers whose refusals were logged (each once); bounded, beyond it refusals are only counted.
  std::unordered_set<std::string> refused_peers_;  // io thread only
};

}  // namespace bridge::network
