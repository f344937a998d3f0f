// The WebSocket face: a full client of the port (commands in, every broadcast out, both ways
// between the faces), its control frames, what it refuses, and its bounds.
#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <map>
#include <set>
#include <string>

#include "network/server_fixture.h"
#include "support/line_client.h"

namespace bridge::network {
namespace {

using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A blocking WebSocket client, as a browser page would connect (with the service's own Origin).
class WsClient {
 public:
  explicit WsClient(std::uint16_t port) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([port](websocket::request_type& request) {
      request.set(beast::http::field::origin, "http://127.0.0.1:" + std::to_string(port));
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
  }

  void send(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }
  void sendBinary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
  }
  // The next text message; empty with the error when the connection ended instead.
  std::string read(boost::system::error_code& ec) {
    beast::flat_buffer buffer;
    ws_.read(buffer, ec);
    return beast::buffers_to_string(buffer.data());
  }
  std::string read() {
    boost::system::error_code ec;
    std::string message = read(ec);
    EXPECT_FALSE(ec) << ec.message();
    return message;
  }
  websocket::stream<asio::ip::tcp::socket>& stream() { return ws_; }

 private:
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_;
};

class WebSocketFace : public ServerFixture {};

TEST_F(WebSocketFace, CommandsInAndEveryBroadcastOutAcrossTheFaces) {
  WsClient ws(webPort());
  testing::LineClient lines(port());
  ASSERT_TRUE(waitClients(2));
  ws.send("{\"command\":\"from-ws\"}");
  EXPECT_EQ(ws.read(), "echo:{\"command\":\"from-ws\"}");  // one message, no newline
  EXPECT_EQ(lines.readLine(), "echo:{\"command\":\"from-ws\"}");
  lines.send("from-lines\n");
  EXPECT_EQ(ws.read(), "echo:from-lines");
  EXPECT_EQ(lines.readLine(), "echo:from-lines");
  ws.send("  ");  // a blank message runs nothing, as a blank line
  server_->Broadcast("event");
  EXPECT_EQ(ws.read(), "event");
  EXPECT_EQ(counters_.linesReceived.load(), 2u);
  EXPECT_EQ(counters_.webSocketsAccepted.load(), 1u);
}

TEST_F(WebSocketFace, PingIsAnsweredAndCloseLeaves) {
  WsClient ws(webPort());
  ASSERT_TRUE(waitClients(1));
  bool pong = false;
  ws.stream().control_callback([&](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) pong = true;
  });
  ws.stream().ping("are you there");
  ws.send("after ping");  // answered after the ping's pong, which the server sends first
  EXPECT_EQ(ws.read(), "echo:after ping");  // control frames are handled while reading
  EXPECT_TRUE(pong);
  ws.stream().close(websocket::close_code::normal);
  EXPECT_TRUE(waitClients(0));
}

// A client may send its first frame in the same write as the handshake (it need not wait for the
// 101): those bytes were read with the request head and must reach the WebSocket.
TEST_F(WebSocketFace, AFrameInTheHandshakesWriteIsRead) {
  const std::string text = "{\"command\":\"early\"}";
  std::string frame = {'\x81', static_cast<char>(0x80 | text.size()), 0x11, 0x22, 0x33, 0x44};
  for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ frame[2 + i % 4]);
  testing::LineClient raw(webPort());
  raw.send("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" + frame);
  EXPECT_EQ(raw.readLine().value_or(""), "HTTP/1.1 101 Switching Protocols\r");
  while (auto line = raw.readLine()) {
    if (*line == "\r") break;  // the end of the response head
  }
  // The echo, one unmasked text frame: 0x81, its length, the text (no newline to read up to).
  const std::string echo = "echo:" + text;
  const std::string expected = std::string{'\x81', static_cast<char>(echo.size())} + echo;
  EXPECT_EQ(raw.readBytes(expected.size()), expected);
}

// A WebSocket client's messages run at most maxLinesInFlight at a time; the rest wait (reading
// pauses) and reading resumes once a line ends, with none lost.
TEST_F(WebSocketFace, MessagesBeyondTheInFlightLimitWaitAndAreNotLost) {
  GatedLines gated(io_);
  server_->SetLineHandler([&](std::string line) { return gated.run(*server_, std::move(line)); });
  WsClient ws(webPort());
  ASSERT_TRUE(waitClients(1));
  for (int i = 0; i < 100; ++i) ws.send(std::to_string(i));
  ASSERT_TRUE(eventually([&] { return gated.running.load() == 64; }));
  std::this_thread::sleep_for(100ms);  // room for a 65th line to start, were the limit broken
  EXPECT_EQ(tasks_.running(), (std::map<std::string, int>{{"line", 64}}));
  onIo([&] { gated.release(); });
  // Reading must resume once lines end; checked before reading, which would block for good.
  ASSERT_TRUE(eventually([&] { return counters_.linesReceived.load() == 100; }));
  std::set<std::string> got;
  for (int i = 0; i < 100; ++i) got.insert(ws.read());
  EXPECT_EQ(got.size(), 100u);
  EXPECT_EQ(gated.peak.load(), 64);
  EXPECT_TRUE(tasks_.waitIdle(5s));
}

// Binary frames and messages over the line bound end the connection with the status code that
// says why; the server and its other clients go on.
class WebSocketRefusals : public ServerFixture {
 protected:
  void SetUp() override { start(ServerLimits{.maxLineBytes = 1024}); }
};

TEST_F(WebSocketRefusals, BinaryAndOversizedMessagesCloseWithTheirCode) {
  testing::LineClient lines(port());
  const struct {
    const char* name;
    bool binary;
    std::size_t size;
    websocket::close_code code;
  } cases[] = {
      {"binary", true, 10, websocket::close_code::unknown_data},        // 1003
      {"oversized", false, 4096, websocket::close_code::too_big},       // 1009
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsClient ws(webPort());
    const std::string payload(c.size, '{');
    if (c.binary) {
      ws.sendBinary(payload);
    } else {
      ws.send(payload);
    }
    boost::system::error_code ec;
    ws.read(ec);
    EXPECT_TRUE(ec);  // closed (or reset while answering the close)
    EXPECT_EQ(ws.stream().reason().code, c.code) << ec.message();
  }
  EXPECT_EQ(counters_.linesReceived.load(), 0u);
  lines.send("{still}\n");
  EXPECT_EQ(lines.readLine(), "echo:{still}");
}

class SlowWebSocket : public ServerFixture {
 protected:
  void SetUp() override { start(ServerLimits{.maxQueuedMessages = 64}); }
};

// A WebSocket client that stops reading is dropped once its queue overflows; the others get
// every message meanwhile.
TEST_F(SlowWebSocket, NonReadingClientIsDroppedWithoutHarmingOthers) {
  WsClient sleeper(webPort());
  WsClient reader(webPort());
  testing::LineClient lines(port());
  ASSERT_TRUE(waitClients(3));
  const std::string big(64 * 1024, 'm');
  for (int i = 0; i < 600 && counters_.clientsDropped.load() == 0; ++i) {
    server_->Broadcast(big);
    ASSERT_EQ(reader.read(), big) << "message " << i;
    ASSERT_EQ(lines.readLine(), big) << "message " << i;
  }
  EXPECT_EQ(counters_.clientsDropped.load(), 1u);
  EXPECT_TRUE(waitClients(2));
  server_->Broadcast("later");
  EXPECT_EQ(reader.read(), "later");
  EXPECT_EQ(lines.readLine(), "later");
}

}  // namespace
}  // namespace bridge::network
