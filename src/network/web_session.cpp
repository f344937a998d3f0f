// HTTP requests and WebSocket clients on the web port, and the line port's answer to HTTP, all
// from Boost.Beast. A WebSocket client is shaped like a line client: a reader and a writer
// coroutine on the io thread.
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
#include <fmt/format.h>

#include "base/signal.h"
#include "base/text.h"
#include "network/line_cancels.h"
#include "network/dashboard_page.h"
#include "network/peer.h"

// A web connection reads its request head into the buffer of a buffered_read_stream, so the bytes
// a client sent right behind a WebSocket handshake are the WebSocket's first bytes. The
// WebSocket's closing handshake ends such a stream as it ends the TCP stream beneath (Beast finds
// these by argument-dependent lookup, so they live in its namespace).
namespace boost::beast {

using WebStream = buffered_read_stream<tcp_stream, flat_buffer>;

inline void teardown(role_type role, WebStream& stream, boost::system::error_code& ec) {
  teardown(role, stream.next_layer(), ec);
}

template <class TeardownHandler>
void async_teardown(role_type role, WebStream& stream, TeardownHandler&& handler) {
  async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace boost::beast

namespace bridge::network {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

using Request = http::request<http::empty_body>;
using beast::WebStream;

std::optional<std::string_view> headerValue(const Request& request, http::field field) {
  const auto it = request.find(field);
  if (it == request.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

bool blankMessage(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// One WebSocket client, as two coroutines on the io thread sharing its state (so no locks): a
// reader that takes one text message at a time as one command line, and a writer that sends each
// broadcast as one text message and sleeps on a signal while its queue is empty. The same bounds
// as a line client: a queue bounded in messages and bytes (overflow drops it), and at most
// maxLinesInFlight of its lines running (the reader stops reading beyond that).
class WebSocketClient : public Peer, public std::enable_shared_from_this<WebSocketClient> {
 public:
  WebSocketClient(ClientHost& host, websocket::stream<WebStream> ws, ConnectionSlots::Place place)
      : host_(host), ws_(std::move(ws)), place_(std::move(place)),
        slot_(ws_.get_executor()),
        wake_(ws_.get_executor()) {
    place_.decided();  // a client now: it keeps its place
  }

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
    if (outgoing_.size() == 1) wake_.Notify();
    return true;
  }

  // Closes the socket, which ends a read or write under way (aborted), and wakes both coroutines
  // so they end. A write under way still points into the front of the queue: the queue stays
  // until the writer is gone.
  void close() override {
    if (closed_) return;
    closed_ = true;
    lines_.cancelAll();
    wake_.Notify();
    slot_.Notify();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  asio::awaitable<void> reader(std::shared_ptr<WebSocketClient> /*self: keeps the client alive*/) {
    for (;;) {
      while (!closed_ && in_flight_ >= host_.limits().maxLinesInFlight) co_await slot_.Wait();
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
      host_.runLine(std::move(line), connection_, lines_.add(), [self = shared_from_this()] { self->lineDone(); });
    }
  }

  void lineDone() {
    // The reader sleeps on slot_ only while every slot is taken: wake it when the first one frees.
    const bool was_full = in_flight_ == host_.limits().maxLinesInFlight;
    --in_flight_;
    if (was_full) slot_.Notify();
  }

  // Messages leave one per text frame, without the newline the line face ends them with.
  asio::awaitable<void> writer(std::shared_ptr<WebSocketClient> /*self: keeps the client alive*/) {
    while (!closed_) {
      if (outgoing_.empty()) {
        co_await wake_.Wait();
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
  websocket::stream<WebStream> ws_;
  ConnectionSlots::Place place_;
  bool closed_ = false;

  // Reader.
  beast::flat_buffer in_;
  std::size_t in_flight_ = 0;
  LineCancels lines_;  // of the lines in flight
  base::Signal slot_;  // the reader sleeps on it while every slot is taken

  // Writer.
  std::deque<std::shared_ptr<const std::string>> outgoing_;  // the front is being written
  std::size_t outgoing_bytes_ = 0;
  base::Signal wake_;  // the writer sleeps on it while the queue is empty
};

// The page and address a request comes from: refusals are logged once per such key.
std::string peerKey(const beast::tcp_stream& stream, const Request* request) {
  boost::system::error_code ec;
  const auto endpoint = stream.socket().remote_endpoint(ec);
  std::string key = ec ? "unknown peer" : endpoint.address().to_string();
  if (request != nullptr) {
    // Header values may hold any byte from 0x80 on: the log gets them escaped.
    if (auto origin = headerValue(*request, http::field::origin)) key += " origin " + base::LogSafeText(*origin, 128);
  }
  return key;
}

http::response<http::string_body> textResponse(http::status status, unsigned version, std::string text) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(text);
  response.keep_alive(false);
  response.prepare_payload();
  return response;
}

// The answer to every request but the page: a status line and a short text, no CORS headers (no
// page of another origin may read anything from here), and the connection closes.
http::response<http::string_body> refusal(http::status status, unsigned version) {
  auto response = textResponse(status, version, std::string(http::obsolete_reason(status)) + "\n");
  if (status == http::status::method_not_allowed) response.set(http::field::allow, "GET");
  return response;
}

http::response<http::string_body> dashboard(unsigned version) {
  http::response<http::string_body> response{http::status::ok, version};
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("X-Frame-Options", "DENY");
  // The page loads nothing from anywhere: its one script runs by its hash (so markup injected
  // into the page could run none), its style is inline, and it talks only to this service's
  // WebSocket.
  response.set("Content-Security-Policy",
               "default-src 'none'; script-src '" + std::string(DashboardScriptHash()) +
                   "'; style-src 'unsafe-inline'; img-src data:; connect-src 'self'; base-uri 'none'; "
                   "form-action 'none'; frame-ancestors 'none'");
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

// RFC 6455: the key is the base64 form of 16 bytes, 22 characters and "==" (the last character
// carrying two bits, so one of four).
bool validWebSocketKey(std::string_view key) {
  constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (key.size() != 24 || !key.ends_with("==")) return false;
  for (const char c : key.substr(0, 21)) {
    if (kBase64.find(c) == std::string_view::npos) return false;
  }
  return std::string_view("AQgw").find(key[21]) != std::string_view::npos;
}

// Why a request head is refused as malformed before admission, or nothing.
std::optional<std::string> malformedHead(const Request& request) {
  // RFC 9112 asks for 400 on a second Host; a second Origin would let a page hide behind the
  // first one.
  if (request.count(http::field::host) > 1) return "more than one Host header";
  if (request.count(http::field::origin) > 1) return "more than one Origin header";
  if (websocket::is_upgrade(request)) {
    if (request.count(http::field::sec_websocket_key) != 1) return "a WebSocket handshake without one key";
    if (!validWebSocketKey(*headerValue(request, http::field::sec_websocket_key))) {
      return "a WebSocket key that is not 16 bytes in base64";
    }
  }
  return std::nullopt;
}

asio::awaitable<void> acceptWebSocket(ClientHost& host, WebStream stream, const Request& request,
                                      ConnectionSlots::Place place) {
  websocket::stream<WebStream> ws(std::move(stream));
  place.undecided([&ws] { beast::get_lowest_layer(ws).close(); });
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(host.limits().maxLineBytes);
  boost::system::error_code ec;
  co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  host.counters().webSocketsAccepted.fetch_add(1, std::memory_order_relaxed);
  auto client = std::make_shared<WebSocketClient>(host, std::move(ws), std::move(place));
  host.join(client);
  client->start();
}

// Reads one request head into the stream's buffer; nothing when the connection ended, timed out
// or was refused (answered here).
asio::awaitable<bool> readHead(ClientHost& host, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                               http::request_parser<http::empty_body>& parser) {
  const ServerLimits& limits = host.limits();
  parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
  stream.expires_after(limits.httpRequestTimeout);
  boost::system::error_code ec;
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == http::error::header_limit) {
    co_await refuse(host, stream, nullptr, http::status::request_header_fields_too_large, "request head too large");
    co_return false;
  }
  if (ec) {
    if (ec != beast::error::timeout && ec != http::error::end_of_stream && ec != asio::error::eof &&
        ec != asio::error::operation_aborted) {
      co_await refuse(host, stream, nullptr, http::status::bad_request, "bad request: " + ec.message());
    }
    co_return false;
  }
  co_return true;
}

asio::awaitable<void> serve(ClientHost& host, asio::ip::tcp::socket socket, ConnectionSlots::Place place) {
  WebStream stream(std::move(socket));
  beast::tcp_stream& tcp = stream.next_layer();
  // Until it is a WebSocket client, the connection may give its place up to a newcomer.
  ConnectionSlots::Place held = std::move(place);
  held.undecided([&host, &tcp] {
    host.counters().undecidedClosed.fetch_add(1, std::memory_order_relaxed);
    tcp.close();
  });
  http::request_parser<http::empty_body> parser;
  if (!co_await readHead(host, tcp, stream.buffer(), parser)) co_return;
  host.counters().httpRequests.fetch_add(1, std::memory_order_relaxed);
  const Request& request = parser.get();
  if (auto why = malformedHead(request)) {
    co_await refuse(host, tcp, &request, http::status::bad_request, *why);
    co_return;
  }
  if (auto why = AdmissionRefusal(host.admission(), headerValue(request, http::field::host),
                                  headerValue(request, http::field::origin))) {
    co_await refuse(host, tcp, &request, http::status::forbidden, *why);
    co_return;
  }
  if (request.method() != http::verb::get) {
    co_await refuse(host, tcp, &request, http::status::method_not_allowed,
                    "method " + std::string(request.method_string()).substr(0, 32));
    co_return;
  }
  const std::string_view target(request.target().data(), request.target().size());
  if (target.substr(0, target.find('?')) != "/") {
    co_await refuse(host, tcp, &request, http::status::not_found, "no page here");
    co_return;
  }
  if (websocket::is_upgrade(request)) {
    tcp.expires_never();  // the WebSocket's own timeouts take over
    co_await acceptWebSocket(host, std::move(stream), request, std::move(held));
    co_return;
  }
  co_await send(tcp, dashboard(request.version()));
}

// An HTTP request on the line port: one short answer that names the web port (a redirect for the
// dashboard's address), whatever the request; nothing it carries is read as lines.
asio::awaitable<void> answerMisdirected(ClientHost& host, asio::ip::tcp::socket socket, std::string head,
                                        ConnectionSlots::Place place) {
  beast::tcp_stream stream(std::move(socket));
  ConnectionSlots::Place held = std::move(place);
  held.undecided([&stream] { stream.close(); });
  beast::flat_buffer buffer;
  buffer.commit(asio::buffer_copy(buffer.prepare(head.size()), asio::buffer(head)));
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(host.limits().maxHeaderBytes));
  stream.expires_after(host.limits().httpRequestTimeout);
  boost::system::error_code ec;
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
      ec == asio::error::operation_aborted) {
    co_return;
  }
  const unsigned version = ec ? 11 : parser.get().version();
  const std::uint16_t web_port = host.admission().port;
  const std::string where = fmt::format("http://localhost:{}/", web_port);
  if (web_port == 0) {
    co_await send(stream, textResponse(http::status::bad_request, version,
                                       "This port of tethrin-bridge speaks JSON lines only; its web face is "
                                       "off (-web_port 0).\n"));
    co_return;
  }
  const std::string text = "This port of tethrin-bridge speaks JSON lines only. The dashboard and the "
                           "WebSocket face are on port " + std::to_string(web_port) + ": " + where + "\n";
  const bool dashboard_address = !ec && parser.get().method() == http::verb::get && [&] {
    const std::string_view target(parser.get().target().data(), parser.get().target().size());
    return target.substr(0, target.find('?')) == "/" && !websocket::is_upgrade(parser.get());
  }();
  if (!dashboard_address) {
    co_await send(stream, textResponse(http::status::bad_request, version, text));
    co_return;
  }
  auto redirect = textResponse(http::status::temporary_redirect, version, text);
  redirect.set(http::field::location, where);
  co_await send(stream, std::move(redirect));
}

template <class Work>
asio::awaitable<void> guarded(ClientHost& host, Work work) {
  try {
    co_await std::move(work);
  } catch (const std::exception& e) {
    host.log().always("[SERVER] web request failed: {}", e.what());
  }
}

}  // namespace

void ServeWeb(ClientHost& host, asio::ip::tcp::socket socket, ConnectionSlots::Place place) {
  host.spawn("web", guarded(host, serve(host, std::move(socket), std::move(place))));
}

void AnswerMisdirectedHttp(ClientHost& host, asio::ip::tcp::socket socket, std::string head,
                           ConnectionSlots::Place place) {
  host.spawn("web", guarded(host, answerMisdirected(host, std::move(socket), std::move(head), std::move(place))));
}

}  // namespace bridge::network
