// The accept loops of both ports, the bound on connections, the client set and the broadcast.
#include "network/server.h"

#include "network/client.h"
#include "network/listen_address.h"
#include "network/listen_socket.h"
#include "network/web_session.h"

namespace bridge::network {
namespace {

// Refusals are logged once per peer and reason, for this many keys; beyond it only counted.
constexpr std::size_t kMaxLoggedPeers = 256;

}  // namespace

Server::Server(asio::io_context& io, base::Log& log, base::Tasks& tasks, Counters& counters,
               ServerLimits limits)
    : io_(io), log_(log), tasks_(tasks), counters_(counters), limits_(limits),
      malformed_line_(std::make_shared<const std::string>("\n")), lines_(io, "line"), web_(io, "web"),
      slots_(limits.maxConnections, &counters.connectionsOpen) {}

Server::~Server() { Close(); }

void Server::SetMalformedLineMessage(std::string message) {
  oversize_message_ = message;
  malformed_line_ = std::make_shared<const std::string>(std::move(message) + "\n");
}

base::Error Server::Listen(const std::string& bind_address) { return listen(lines_, bind_address); }

base::Error Server::ListenWeb(const std::string& bind_address) {
  if (auto err = listen(web_, bind_address)) return err;
  admission_.port = web_.port;
  return {};
}

base::Error Server::listen(Door& door, const std::string& bind_address) {
  auto hp = SplitHostPort(bind_address);
  if (!hp.ok()) return base::Error("listen tcp " + hp.error().text());
  boost::system::error_code ec;
  asio::ip::tcp::endpoint endpoint;
  if (hp->host.empty()) {
    endpoint = asio::ip::tcp::endpoint(asio::ip::tcp::v6(), hp->port);
  } else if (const std::optional<asio::ip::address> literal = LiteralAddress(hp->host)) {
    endpoint = asio::ip::tcp::endpoint(*literal, hp->port);
  } else {
    asio::ip::tcp::resolver resolver(io_);
    auto results = resolver.resolve(hp->host, std::to_string(hp->port), ec);
    if (ec || results.empty()) {
      return base::Error("listen tcp " + bind_address + ": lookup " + hp->host + ": " + ec.message());
    }
    endpoint = results.begin()->endpoint();
    for (const auto& r : results) {  // prefer IPv4, as clients of "localhost" expect 127.0.0.1
      if (r.endpoint().address().is_v4()) {
        endpoint = r.endpoint();
        break;
      }
    }
  }
  auto& acceptor = door.acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (!ec) SetListenerAddressUse(acceptor, ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return base::Error("listen tcp " + bind_address + ": " + ec.message());
  }
  door.port = acceptor.local_endpoint(ec).port();
  asio::co_spawn(io_, acceptLoop(door), asio::detached);
  return {};
}

// Accepts until the door closes. A failed accept (out of descriptors, most often) leaves the
// connection waiting in the backlog, so accepting again at once would fail again at once: the
// loop pauses before the next try.
asio::awaitable<void> Server::acceptLoop(Door& door) {
  for (;;) {
    boost::system::error_code ec;
    asio::ip::tcp::socket socket =
        co_await door.acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !door.acceptor.is_open()) co_return;
    if (ec) {
      acceptFailed(ec);
      door.retry.expires_after(limits_.acceptRetryDelay);
      co_await door.retry.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !door.acceptor.is_open()) co_return;  // closing
      continue;
    }
    accepted(door, std::move(socket));
  }
}

void Server::accepted(Door& door, asio::ip::tcp::socket socket) {
  ConnectionSlots::Place place = slots_.take();
  if (!place) {
    refuseConnection(socket);
    return;
  }
  boost::system::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  if (&door == &web_) {
    // Not a client until its request is a WebSocket handshake: it receives no broadcast before.
    ServeWeb(*this, std::move(socket), std::move(place));
    return;
  }
  auto client = std::make_shared<Client>(static_cast<ClientHost&>(*this), std::move(socket), std::move(place));
  clients_.insert(client);
  counters_.clients.fetch_add(1, std::memory_order_relaxed);
  counters_.clientsAccepted.fetch_add(1, std::memory_order_relaxed);
  log_.verboseLine("new connection!");
  client->start();
}

// Every place is taken by connections that keep theirs: the newcomer is closed at once, so its
// descriptor is free again, and the refusals are reported once per burst.
void Server::refuseConnection(asio::ip::tcp::socket& socket) {
  counters_.connectionsRefused.fetch_add(1, std::memory_order_relaxed);
  boost::system::error_code ignored;
  socket.close(ignored);
  const auto now = std::chrono::steady_clock::now();
  if (refusal_reported_ && now - *refusal_reported_ < limits_.refusalReportInterval) {
    ++refusals_unreported_;
    return;
  }
  if (refusals_unreported_ > 0) {
    log_.always("[SERVER] refusing connections: {} are open, the most -max_clients allows ({} more refused "
                "since the last report)",
                limits_.maxConnections, refusals_unreported_);
  } else {
    log_.always("[SERVER] refusing connections: {} are open, the most -max_clients allows", limits_.maxConnections);
  }
  refusal_reported_ = now;
  refusals_unreported_ = 0;
}

// The failures of both ports are reported at most once per interval, so the log is not flooded.
// (Out of descriptors, Linux fails an accept before it looks for a connection, so the other port's
// loop may fail too.)
void Server::acceptFailed(const boost::system::error_code& ec) {
  counters_.acceptErrors.fetch_add(1, std::memory_order_relaxed);
  const auto now = std::chrono::steady_clock::now();
  if (!accept_error_reported_ || now - *accept_error_reported_ >= limits_.acceptErrorReportInterval) {
    if (accept_errors_unreported_ > 0) {
      log_.always("[SERVER] accept: {} ({} more since the last report)", ec.message(), accept_errors_unreported_);
    } else {
      log_.always("[SERVER] accept: {}", ec.message());
    }
    accept_error_reported_ = now;
    accept_errors_unreported_ = 0;
  } else {
    ++accept_errors_unreported_;
  }
}

void Server::runLine(std::string line, std::uint64_t connection, std::shared_ptr<asio::cancellation_signal> cancel,
                     std::function<void()> done) {
  tasks_.spawn(io_.get_executor(), "line", lineTask(line_handler_, std::move(line), connection, std::move(done)),
               std::move(cancel));
}

bool Server::isCommand(std::string_view line) const { return !command_check_ || command_check_(line); }

// The handler is a copy held by this frame: the coroutine it returns may refer to it until it ends.
asio::awaitable<void> Server::lineTask(LineHandler handler, std::string line,
                                       std::uint64_t connection, std::function<void()> done) {
  // A line whose client left is not torn down at its next wait: each wait decides (a command not
  // yet written is dropped, one on the wire still has its answer, which goes to the others).
  co_await asio::this_coro::throw_if_cancelled(false);
  try {
    if (handler) co_await handler(std::move(line), connection);
  } catch (const std::exception& e) {
    log_.always("[SERVER] line failed: {}", e.what());
  } catch (...) {
    log_.line("[SERVER] line failed: unknown exception");
  }
  done();
}

void Server::broadcastOversizeMessage() {
  if (!oversize_message_.empty()) Broadcast(oversize_message_);
}

void Server::Broadcast(std::string message) {
  message += '\n';
  auto shared = std::make_shared<const std::string>(std::move(message));
  // On the io thread the message is queued before this returns, ahead of any still waiting in
  // posts from other threads.
  if (io_.get_executor().running_in_this_thread()) {
    deliver(shared);
  } else {
    asio::post(io_, [this, shared] { deliver(shared); });
  }
}

void Server::deliver(const std::shared_ptr<const std::string>& message) {
  log_.verboseLine("[SERVER TX] broadcasting {}\n", *message);
  counters_.messagesBroadcast.fetch_add(1, std::memory_order_relaxed);
  // drop erases from clients_, which would invalidate the loop's iterator, so slow clients are
  // gathered first; these pointers also keep them alive until they are closed.
  std::vector<std::shared_ptr<Peer>> slow;
  for (const auto& client : clients_) {
    if (!client->enqueue(message)) slow.push_back(client);
  }
  for (const auto& client : slow) drop(client);
}

void Server::drop(const std::shared_ptr<Peer>& client) {
  log_.line("[SERVER] dropping slow client");
  counters_.clientsDropped.fetch_add(1, std::memory_order_relaxed);
  if (clients_.erase(client) > 0) counters_.clients.fetch_sub(1, std::memory_order_relaxed);
  client->close();
}

void Server::leave(const std::shared_ptr<Peer>& client) {
  // A client already dropped, handed over or cleared by Close is not found here, so the gauge is
  // not lowered twice for it.
  if (clients_.erase(client) == 0) return;
  counters_.clients.fetch_sub(1, std::memory_order_relaxed);
  client->close();
  log_.verboseLine("connection terminated!");
}

void Server::misdirected(const std::shared_ptr<Client>& client, asio::ip::tcp::socket socket, std::string head,
                         ConnectionSlots::Place place) {
  if (clients_.erase(client) > 0) counters_.clients.fetch_sub(1, std::memory_order_relaxed);
  AnswerMisdirectedHttp(*this, std::move(socket), std::move(head), std::move(place));
}

void Server::join(const std::shared_ptr<Peer>& peer) {
  if (!web_.acceptor.is_open()) {  // closing: no new clients
    peer->close();
    return;
  }
  clients_.insert(peer);
  counters_.clients.fetch_add(1, std::memory_order_relaxed);
  log_.verboseLine("new WebSocket connection!");
}

void Server::refuse(const std::string& peer_key, const std::string& reason) {
  counters_.webRefused.fetch_add(1, std::memory_order_relaxed);
  if (firstRefusal("web " + peer_key)) log_.always("[SERVER] refused a web request from {}: {}", peer_key, reason);
}

void Server::refuseLines(const std::string& peer, const std::string& reason) {
  counters_.linesRefused.fetch_add(1, std::memory_order_relaxed);
  if (firstRefusal("lines " + peer + " " + reason)) {
    log_.always("[SERVER] refused a connection to the line port from {}: {}", peer, reason);
  }
}

// A flood of refusals formats no log line beyond the first of each key.
bool Server::firstRefusal(const std::string& key) {
  return refused_peers_.size() < kMaxLoggedPeers && refused_peers_.insert(key).second;
}

void Server::spawn(const char* name, asio::awaitable<void> work) {
  tasks_.spawn(io_.get_executor(), name, std::move(work));
}

void Server::Close() {
  boost::system::error_code ignored;
  for (Door* door : {&lines_, &web_}) {
    door->acceptor.close(ignored);
    door->retry.cancel();
  }
  for (const auto& client : clients_) client->close();
  counters_.clients.fetch_sub(static_cast<std::int64_t>(clients_.size()), std::memory_order_relaxed);
  clients_.clear();
}

}  // namespace bridge::network
