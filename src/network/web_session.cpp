// HTTP requests and WebSocket clients on the client port, both from Boost.Beast. A WebSocket
// client is shaped like a line client: a reader and a writer coroutine on the io thread.
#include "network/web_session.h"

#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "network/dashboard_page.h"
#include "network/peer.h"

namespace bridge::network {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

using Request = http::request<http::empty_body>;

std::optional<std::string_view> headerValue(const Request& request, http::field field) {
  const auto it = request.find(field);
  if (it == request.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

bool blankMessage(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// A wait on a timer that only cancel() ends: how the WebSocket client's reader and writer sleep
// until the other side of the client has something for them.
asio::awaitable<void> sleepUntilWoken(asio::steady_timer& timer) {
  boost::system::error_code ignored;  // operation_aborted is the wake-up
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// One WebSocket client, as two coroutines on the io thread sharing its state (so no locks): a
// reader that takes one text message at a time as one command line, and a writer that sends each
// broadcast as one text message and sleeps on a timer while its queue is empty. The same bounds
// as a line client: a queue bounded in messages and bytes (overflow drops it), and at most
// maxLinesInFlight of its lines running (the reader stops reading beyond that).
class WebSocketClient : public Peer, public std::enable_shared_from_this<WebSocketClient> {
 public:
  WebSocketClient(ClientHost& host, websocket::stream<beast::tcp_stream> ws)
      : host_(host), ws_(std::move(ws)),
        slot_(ws_.get_executor(), asio::steady_timer::time_point::max()),
        wake_(ws_.get_executor(), asio::steady_timer::time_point::max()) {}

  // Starts the reader and the writer; each holds the client until it ends.
  void start() {
    auto self = shared_from_this();
    asio::co_spawn(ws_.get_executor(), reader(self), asio::detached);
    asio::co_spawn(ws_.get_executor(), writer(std::move(self)), asio::detached);
  }

  bool enqueue(const std::shared_ptr<const std::string>& message) override {
    if (closed_) return true;
    const ServerLimits& limits = host_.limits();
    if (!outgoing_.empty() && (outgoing_.size() >= limits.maxQueuedMessages ||
                               outgoing_bytes_ + message->size() > limits.maxQueuedBytes)) {
      return false;
    }
    outgoing_.push_back(message);
    outgoing_bytes_ += message->size();
    // The writer sleeps only on an empty queue: the first message is the one that must wake it.
    if (outgoing_.size() == 1) wake_.cancel();
    return true;
  }

  // Closes the socket, which ends a read or write under way (aborted), and wakes both coroutines
  // so they end. A write under way still points into the front of the queue: the queue stays
  // until the writer is gone.
  void close() override {
    if (closed_) return;
    closed_ = true;
    wake_.cancel();
    slot_.cancel();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  asio::awaitable<void> reader(std::shared_ptr<WebSocketClient> /*self: keeps the client alive*/) {
    for (;;) {
      while (!closed_ && in_flight_ >= host_.limits().maxLinesInFlight) co_await sleepUntilWoken(slot_);
      if (closed_) co_return;
      boost::system::error_code ec;
      co_await ws_.async_read(in_, asio::redirect_error(asio::use_awaitable, ec));
      if (closed_) co_return;
      if (ec) {
        // Beast has already answered a close frame, a ping flood's pongs, an oversized message
        // (1009) and invalid UTF-8 in a text message (1007); here the connection only ends.
        host_.log().verboseLine("[SERVER] (Closing WebSocket Client) {}\n", ec.message());
        leave();
        co_return;
      }
      if (ws_.got_binary()) {
        in_.clear();
        // 1003: this face takes text only. Nothing more is read; the client leaves once the
        // close handshake ends, however it ends.
        co_await ws_.async_close(websocket::close_code::unknown_data,
                                 asio::redirect_error(asio::use_awaitable, ec));
        leave();
        co_return;
      }
      std::string line = beast::buffers_to_string(in_.data());
      in_.clear();
      if (blankMessage(line)) continue;
      ++in_flight_;
      host_.counters().linesReceived.fetch_add(1, std::memory_order_relaxed);
      host_.runLine(std::move(line), connection_, [self = shared_from_this()] { self->lineDone(); });
    }
  }

  void lineDone() {
    // The reader sleeps on slot_ only while every slot is taken: wake it when the first one frees.
    const bool was_full = in_flight_ == host_.limits().maxLinesInFlight;
    --in_flight_;
    if (was_full) slot_.cancel();
  }

  // Messages leave one per text frame, without the newline the line face ends them with.
  asio::awaitable<void> writer(std::shared_ptr<WebSocketClient> /*self: keeps the client alive*/) {
    while (!closed_) {
      if (outgoing_.empty()) {
        co_await sleepUntilWoken(wake_);
        continue;
      }
      const std::string& message = *outgoing_.front();
      const std::size_t size = !message.empty() && message.back() == '\n' ? message.size() - 1 : message.size();
      ws_.text(true);
      boost::system::error_code ec;
      co_await ws_.async_write(asio::buffer(message.data(), size), asio::redirect_error(asio::use_awaitable, ec));
      outgoing_bytes_ -= outgoing_.front()->size();
      outgoing_.pop_front();
      if (ec) {
        if (!closed_) leave();
        co_return;
      }
    }
  }

  void leave() { host_.leave(shared_from_this()); }

  ClientHost& host_;
  const std::uint64_t connection_ = host_.newConnection();
  websocket::stream<beast::tcp_stream> ws_;
  bool closed_ = false;

  // Reader.
  beast::flat_buffer in_;
  std::size_t in_flight_ = 0;
  asio::steady_timer slot_;  // the reader sleeps on it while every slot is taken

  // Writer.
  std::deque<std::shared_ptr<const std::string>> outgoing_;  // the front is being written
  std::size_t outgoing_bytes_ = 0;
  asio::steady_timer wake_;  // the writer sleeps on it while the queue is empty
};

// The page and address a request comes from: refusals are logged once per such key.
std::string peerKey(const beast::tcp_stream& stream, const Request* request) {
  boost::system::error_code ec;
  const auto endpoint = stream.socket().remote_endpoint(ec);
  std::string key = ec ? "unknown peer" : endpoint.address().to_string();
  if (request != nullptr) {
    if (auto origin = headerValue(*request, http::field::origin)) key += " origin " + std::string(*origin).substr(0, 128);
  }
  return key;
}

// The answer to every request but the page: a status line and a short text, no CORS headers (no
// page of another origin may read anything from here), and the connection closes.
http::response<http::string_body> refusal(http::status status, unsigned version) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  if (status == http::status::method_not_allowed) response.set(http::field::allow, "GET");
  response.body() = std::string(http::obsolete_reason(status)) + "\n";
  response.keep_alive(false);
  response.prepare_payload();
  return response;
}

http::response<http::string_body> dashboard(unsigned version) {
  http::response<http::string_body> response{http::status::ok, version};
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("X-Frame-Options", "DENY");
  // The page loads nothing from anywhere: its script and style are inline and it talks only to
  // this service's WebSocket.
  response.set("Content-Security-Policy",
               "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
               "img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
               "frame-ancestors 'none'");
  response.body() = std::string(DashboardPage());
  response.keep_alive(false);
  response.prepare_payload();
  return response;
}

// Writes the answer, then reads and drops what the client still sends (a POST body, the rest of a
// long head) for a moment and up to a bound: closing a socket with unread bytes resets the
// connection, and a reset can destroy the answer before the client reads it.
asio::awaitable<void> send(beast::tcp_stream& stream, http::response<http::string_body> response) {
  constexpr std::size_t kMaxDrained = std::size_t{1} << 20;
  boost::system::error_code ec;
  co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  stream.expires_after(std::chrono::seconds(2));
  std::array<char, 4096> scratch;
  for (std::size_t drained = 0; !ec && drained < kMaxDrained;) {
    drained += co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> refuse(ClientHost& host, beast::tcp_stream& stream, const Request* request,
                             http::status status, const std::string& reason) {
  host.refuse(peerKey(stream, request), reason);
  co_await send(stream, refusal(status, request != nullptr ? request->version() : 11));
}

asio::awaitable<void> acceptWebSocket(ClientHost& host, beast::tcp_stream stream, const Request& request) {
  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(host.limits().maxLineBytes);
  boost::system::error_code ec;
  co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  host.counters().webSocketsAccepted.fetch_add(1, std::memory_order_relaxed);
  auto client = std::make_shared<WebSocketClient>(host, std::move(ws));
  host.join(client);
  client->start();
}

asio::awaitable<void> serve(ClientHost& host, asio::ip::tcp::socket socket, std::string head) {
  const ServerLimits& limits = host.limits();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(head.size()), asio::buffer(head)));
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
  stream.expires_after(limits.httpRequestTimeout);
  boost::system::error_code ec;
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == http::error::header_limit) {
    co_await refuse(host, stream, nullptr, http::status::request_header_fields_too_large, "request head too large");
    co_return;
  }
  if (ec) {
    if (ec != beast::error::timeout && ec != http::error::end_of_stream && ec != asio::error::eof) {
      co_await refuse(host, stream, nullptr, http::status::bad_request, "bad request: " + ec.message());
    }
    co_return;
  }
  host.counters().httpRequests.fetch_add(1, std::memory_order_relaxed);
  const Request& request = parser.get();
  if (auto why = AdmissionRefusal(host.admission(), headerValue(request, http::field::host),
                                  headerValue(request, http::field::origin))) {
    co_await refuse(host, stream, &request, http::status::forbidden, *why);
    co_return;
  }
  if (request.method() != http::verb::get) {
    co_await refuse(host, stream, &request, http::status::method_not_allowed,
                    "method " + std::string(request.method_string()).substr(0, 32));
    co_return;
  }
  const std::string_view target(request.target().data(), request.target().size());
  if (target.substr(0, target.find('?')) != "/") {
    co_await refuse(host, stream, &request, http::status::not_found, "no page here");
    co_return;
  }
  if (websocket::is_upgrade(request)) {
    stream.expires_never();  // the WebSocket's own timeouts take over
    co_await acceptWebSocket(host, std::move(stream), request);
    co_return;
  }
  co_await send(stream, dashboard(request.version()));
}

asio::awaitable<void> serveGuarded(ClientHost& host, asio::ip::tcp::socket socket, std::string head) {
  try {
    co_await serve(host, std::move(socket), std::move(head));
  } catch (const std::exception& e) {
    host.log().always("[SERVER] web request failed: {}", e.what());
  }
}

}  // namespace

void ServeWeb(ClientHost& host, asio::ip::tcp::socket socket, std::string head) {
  host.spawn("web", serveGuarded(host, std::move(socket), std::move(head)));
}

}  // namespace bridge::network
