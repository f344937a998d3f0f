// Server: the TCP face of the service. It accepts any number of clients, splits what each sends
// into newline-terminated lines (a line may span reads), hands each line to the line handler in a
// task of its own, and sends every broadcast message to every client.
//
// All socket work runs on the one io_context thread; the client set is touched only there.
// Broadcast() may be called from any thread. Each client has a bounded outgoing queue: a client
// that does not read is dropped only once its queue overflows, and never delays the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <asio.hpp>

#include "base/error.h"
#include "base/log.h"
#include "base/tasks.h"
#include "network/counters.h"

namespace bridge::network {

struct ServerLimits {
  std::size_t readBufferBytes = 4096;
  std::size_t maxLineBytes = std::size_t{1} << 20;   // longer lines are discarded and answered once
  std::size_t maxQueuedMessages = 4096;              // per client, before it is dropped
  std::size_t maxLinesInFlight = 64;                 // per client, before its reading pauses
};

// Runs one received line (without its newline). Called in a task of its own.
using LineHandler = std::function<asio::awaitable<void>(std::string line)>;

class Client;

class Server {
 public:
  Server(asio::io_context& io, base::Log& log, base::Tasks& tasks, Counters& counters,
         ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The handler of every received line, and the message sent (to everyone) for a line longer than
  // the limit. Set both before Listen.
  void SetLineHandler(LineHandler handler) { line_handler_ = std::move(handler); }
  void SetOversizeLineMessage(std::string message) { oversize_message_ = std::move(message); }

  // Binds "host:port" and starts accepting on the io thread. Fails with the listen error.
  base::Error Listen(const std::string& bind_address);
  // The port actually bound (useful when listening on port 0).
  std::uint16_t Port() const { return port_; }

  // Sends one encoded message (without newline) to every client. Thread-safe; messages from one
  // thread keep their order.
  void Broadcast(std::string message);

  // Stops accepting and closes every client. Call on the io thread or after it stopped.
  void Close();

 private:
  friend class Client;
  void accept();
  void deliver(const std::shared_ptr<const std::string>& message);
  void unregister(const std::shared_ptr<Client>& client);
  void drop(const std::shared_ptr<Client>& client);

  asio::io_context& io_;
  base::Log& log_;
  base::Tasks& tasks_;
  Counters& counters_;
  ServerLimits limits_;
  LineHandler line_handler_;
  std::string oversize_message_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::set<std::shared_ptr<Client>> clients_;  // io thread only
};

}  // namespace bridge::network
